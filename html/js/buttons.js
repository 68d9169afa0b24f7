// The key editor of a button profile: a key number is digits only, and
// copying or deleting a profile asks first.
function validate_name(field) {
    field.value = field.value.trim();
    if (field.value !== "" && !/^-?[0-9]+$/.test(field.value)) {
        field.setCustomValidity(document.documentElement.lang === "de" ? "Nur Ziffern" : "Digits only");
        field.reportValidity();
    } else {
        field.setCustomValidity("");
    }
}
// A key without parameter shows an empty one.
function Combo1Change(value, id) {
    var n = id.substring(1);
    var parameter = document.getElementById("c" + n);
    if (parameter && (value === "none" || value === "dnd" || value === "redirect")) parameter.value = "";
}
function confirm_copy() {
    return window.confirm(document.documentElement.lang === "de" ? "Profil kopieren?" : "Copy this profile?");
}
function confirm_delete() {
    return window.confirm(document.documentElement.lang === "de" ? "Profil löschen?" : "Delete this profile?");
}
