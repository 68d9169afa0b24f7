// The trunk form never shows the stored password, and an empty field is
// left out of the post, so that saving other values keeps the stored one.
document.getElementById("trunk_edit").addEventListener("submit", function () {
    var password = document.getElementById("trunk_password");
    if (password.value === "") password.disabled = true;
});
