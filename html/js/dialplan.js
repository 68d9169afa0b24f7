// The dial plan entry form: an entry asks either for a calling-card code or
// for a PIN, so ticking one box clears the other; deleting asks first.
function click_cmc(n) {
    if (document.getElementById("dpe" + n).checked) document.getElementById("dpf" + n).checked = false;
}
function click_pin(n) {
    if (document.getElementById("dpf" + n).checked) document.getElementById("dpe" + n).checked = false;
}
function confirm_delete() {
    return window.confirm(document.documentElement.lang === "de" ? "Eintrag löschen?" : "Delete this entry?");
}
