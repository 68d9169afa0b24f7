// The "New domain" form: the name and its aliases go to the domains
// resource as one array; the answer word is shown as text and the list is
// read again.
(function () {
    var form = document.getElementById("new_domain");
    var result = document.getElementById("domain_result");
    form.addEventListener("submit", function (event) {
        event.preventDefault();
        var names = [document.getElementById("domain_name").value.trim()];
        document.getElementById("domain_aliases").value.split(/[\s,]+/).forEach(function (alias) {
            if (alias) names.push(alias);
        });
        result.textContent = "";
        fetch("/rest/system/domains", {
            method: "POST",
            credentials: "same-origin",
            headers: {"Content-Type": "application/json"},
            body: JSON.stringify(names)
        }).then(function (answer) {
            return answer.ok ? answer.json() : Promise.reject(answer.status);
        }).then(function (word) {
            result.textContent = String(word);
            return fetch(location.pathname, {credentials: "same-origin"});
        }).then(function (page) {
            return page.text();
        }).then(function (text) {
            var fresh = new DOMParser().parseFromString(text, "text/html");
            var body = fresh.querySelector("#domain_list tbody");
            if (body) document.querySelector("#domain_list tbody").replaceWith(body);
        }).catch(function (status) {
            result.textContent = String(status);
        });
    });
})();
