// Draws the account list of the domain from the JSON in the page; every
// value goes in as text.
(function () {
    var text = document.getElementById("account_data").textContent;
    var list = text ? JSON.parse(text) : {};
    var body = document.querySelector("#account_list tbody");
    (list.accounts || []).forEach(function (a) {
        var tr = document.createElement("tr");
        var names = [a.account].concat((a.alias || []).filter(function (n) {
            return n !== a.account;
        }));
        [names.join(" "), a.name, a.type, a.regs === undefined ? "" : String(a.regs)]
            .forEach(function (value) {
                var td = document.createElement("td");
                td.textContent = value === undefined || value === null ? "" : String(value);
                tr.appendChild(td);
            });
        var td = document.createElement("td");
        var link = document.createElement("a");
        link.href = "dom_account_edit.htm?id=" + encodeURIComponent(a.id);
        link.textContent = document.getElementById("account_list").dataset.edit || "\u270e";
        link.setAttribute("aria-label", a.account);
        td.appendChild(link);
        tr.appendChild(td);
        body.appendChild(tr);
    });
})();
