# The resources of one domain against python3-requests and jq: who may read
# and change them, and what each change leaves in the row files.
#   usage: rest_domain_peer.py CHECK HTTP_PORT HTTPS_PORT WORKDIR [ARG]
# Prints "ok" when every expectation held, else one line per failure.
import json, os, re, subprocess, sys, time
import requests

check, http_port, workdir = sys.argv[1], sys.argv[2], sys.argv[4]
base = "http://127.0.0.1:%s/rest/" % http_port
failures = []

PASSWORDS = {"admin": "adminpw", "sysadmin": "Sys-pass-91", "dadmin1@d1.test": "Dom1-pass-91",
             "dadmin2@d2.test": "Dom2-pass-91", "40@d1.test": "User-pass-1"}
BASIC_USER = {"dadmin1@d1.test": "dadmin1", "dadmin2@d2.test": "dadmin2"}
CALLERS = [None, "admin", "sysadmin", "dadmin1@d1.test", "dadmin2@d2.test", "40@d1.test"]
DOMAIN1 = [403, 200, 200, 200, 403, 403]
DOMAIN2 = [403, 200, 200, 403, 200, 403]
sessions = {}


def expect(what, got, wanted):
    if got != wanted:
        failures.append("%s: got %r, wanted %r" % (what, got, wanted))


def login(caller):
    if caller not in sessions:
        r = requests.put(base + "system/session", timeout=30,
                         data=json.dumps({"name": "auth",
                                          "value": "%s %s" % (caller, PASSWORDS[caller])}))
        sessions[caller] = r.json()
    return sessions[caller]


def call(method, path, caller=None, by="basic", body=None):
    auth = (BASIC_USER.get(caller, caller), PASSWORDS[caller]) if caller and by == "basic" else None
    cookies = {"session": login(caller)} if caller and by == "session" else None
    data = json.dumps(body) if body is not None else None
    return requests.request(method, base + path, auth=auth, cookies=cookies, data=data,
                            timeout=30)


def row_file(table, row):
    path = os.path.join(workdir, table, "%d.xml" % row)
    return open(path, encoding="utf-8").read() if os.path.exists(path) else ""


def cell(table, row, column):
    m = re.search("<%s>(.*?)</%s>" % (column, column), row_file(table, row), re.S)
    return m.group(1) if m else ""


def settings(caller="admin"):
    return call("GET", "domain/d1.test/settings", caller).json()


def account(domain="d1.test", caller="admin"):
    return call("GET", "domain/%s/user_settings/40" % domain, caller).json()


def wait_for_files(table, text, seconds=10):
    """Whether a row file of the table holds the text before the time is up
    (rows reach their files in the background)."""
    end = time.time() + seconds
    while time.time() < end:
        folder = os.path.join(workdir, table)
        for name in os.listdir(folder) if os.path.isdir(folder) else []:
            if text in open(os.path.join(folder, name), encoding="utf-8", errors="replace").read():
                return True
        time.sleep(0.05)
    return False


def jq_ok(text):
    return subprocess.run(["jq", "-e", "."], input=text.encode(), capture_output=True).returncode


def log_has(text):
    r = call("GET", "system/log", "admin")
    return text in r.text


def wait_for_log(text, seconds=10):
    """Whether the system log shows the text before the time is up."""
    end = time.time() + seconds
    while time.time() < end:
        if log_has(text):
            return True
        time.sleep(0.1)
    return False


def run_matrix(rows):
    """Each caller by Basic and by session against each row: method, path and
    the statuses in the order of CALLERS."""
    for method, path, wanted in rows:
        for by in ("basic", "session"):
            for caller, code in zip(CALLERS, wanted):
                if caller is None and by == "session":
                    continue
                body = {} if method in ("PUT", "POST") else None
                got = call(method, path, caller, by, body=body).status_code
                expect("%s %s by %s (%s)" % (method, path, caller, by), got, code)


def matrix():
    rows = [("GET", "domain/d1.test/settings", DOMAIN1), ("GET", "domain/d2.test/settings", DOMAIN2),
            ("PUT", "domain/d1.test/settings", DOMAIN1), ("GET", "domain/d1.test/srvflags", DOMAIN1),
            ("GET", "domain/d1.test/user_settings/40", DOMAIN1),
            ("PUT", "domain/d1.test/user_settings/40", DOMAIN1),
            ("GET", "domain/d2.test/user_settings/40", DOMAIN2),
            ("GET", "domain/d1.test/user_settings", [403, 404, 404, 404, 403, 403]),
            ("POST", "domain/d1.test/settings", [403, 404, 404, 404, 403, 403]),
            ("PUT", "domain/d1.test/srvflags", [403, 404, 404, 404, 403, 403]),
            ("DELETE", "domain/d1.test/user_settings/40", [403, 404, 404, 404, 403, 403]),
            ("GET", "domain/d1.test/actionurl_settings", DOMAIN1),
            ("PUT", "domain/d2.test/actionurl_settings", DOMAIN2),
            ("GET", "domain/d1.test/domain_trunks", DOMAIN1),
            ("GET", "domain/d2.test/domain_trunks", DOMAIN2),
            ("PUT", "domain/d1.test/domain_trunks", DOMAIN1),
            ("GET", "domain/d1.test/edit_trunk/1", DOMAIN1),
            ("PUT", "domain/d1.test/edit_trunk/1", DOMAIN1),
            ("GET", "domain/d1.test/dialplans", DOMAIN1),
            ("PUT", "domain/d1.test/dialplans", DOMAIN1),
            ("GET", "domain/d1.test/edit_dialplan/1", DOMAIN1),
            ("PUT", "domain/d2.test/edit_dialplan/2", DOMAIN2),
            ("DELETE", "domain/d1.test/edit_trunk/1", [403, 404, 404, 404, 403, 403]),
            ("POST", "domain/d1.test/dialplans", [403, 404, 404, 404, 403, 403])]
    run_matrix(rows)
    # The log keeps its newest lines: each refusal again, then its line.
    for method, path, text in (("POST", "actionurl_settings",
                                "REST: Unsupported call for domain admins"),("POST", "settings", "REST: Unsupported call for domain settings"),
                               ("PUT", "srvflags", "REST: Unsupported call for service flags"),
                               ("DELETE", "edit_trunk/1",
                                "REST: Unsupported call for domain userlist")):
        call(method, "domain/d1.test/" + path, "admin")
        expect("%s logged" % path, log_has(text), True)


def trunk_names(domain="d1.test"):
    return [t["name"] for t in call("GET", "domain/%s/domain_trunks" % domain, "admin").json()]


def trunk(row, domain="d1.test"):
    return call("GET", "domain/%s/edit_trunk/%d" % (domain, row), "admin").json()


def plan(row, domain="d1.test", caller="admin"):
    return call("GET", "domain/%s/edit_dialplan/%d" % (domain, row), caller).json()


def entries(row, domain="d1.test"):
    return {e["index"]: e["settings"] for e in plan(row, domain)["dps"]}


def trunks_and_dial_plans():
    d1 = "dadmin1@d1.test"
    r = call("GET", "domain/d1.test/domain_trunks", d1)
    expect("trunk list json", jq_ok(r.text), 0)
    listed = r.json()
    expect("only d1's trunks", [(t["id"], t["name"]) for t in listed], [(1, "t1 \"a\"")])
    expect("disabled as text", listed[0]["disabled"], "true")
    expect("no trunk password in the list", "Trunk-secret" in r.text, False)
    r = call("GET", "domain/d1.test/edit_trunk/1", d1)
    expect("one trunk json", jq_ok(r.text), 0)
    expect("one trunk", r.json().get("name"), "t1 \"a\"")
    expect("no trunk password", "reg_pass" in r.json() or "Trunk-secret" in r.text, False)
    # Rows of d2 named by id under d1's path, and the other way round.
    expect("d2's trunk under d1", call("GET", "domain/d1.test/edit_trunk/2", d1).text, "{}")
    call("PUT", "domain/d1.test/edit_trunk/2", d1, body={"name": "taken"})
    expect("d2's trunk unchanged", trunk(2, "d2.test").get("name"), "t2")
    call("PUT", "domain/d2.test/edit_trunk/1", "dadmin2@d2.test", body={"name": "taken"})
    expect("d1's trunk unchanged by d2", trunk(1).get("name"), "t1 \"a\"")
    call("PUT", "domain/d1.test/domain_trunks", d1, body={"name": "taken", "trunk": "2"})
    expect("d2's trunk not taken by the form", trunk(2, "d2.test").get("name"), "t2")
    # Columns of one trunk; it stays in its domain.
    call("PUT", "domain/d1.test/edit_trunk/1", d1,
         body={"outbound_proxy": "sip.example", "domain": "2", "reg_pass": "New-secret",
               "nosuch": "x"})
    expect("proxy stored", trunk(1).get("outbound_proxy"), "sip.example")
    expect("still d1's", trunk_names(), ["t1 \"a\""])
    expect("password not shown", "New-secret" in call("GET", "domain/d1.test/edit_trunk/1",
                                                      "admin").text, False)
    # The trunk form.
    expect("no name", call("PUT", "domain/d1.test/domain_trunks", d1, body={"type": "x"}).text,
           "{}")
    expect("nothing made without a name", len(trunk_names()), 1)
    call("PUT", "domain/d1.test/domain_trunks", d1, body={"name": "t new", "type": "gateway"})
    expect("trunk made", sorted(trunk_names()), sorted(["t1 \"a\"", "t new"]))
    call("PUT", "domain/d1.test/domain_trunks", d1, body={"name": "t new"})
    expect("same name once", len(trunk_names()), 2)
    expect("d2's list", trunk_names("d2.test"), ["t2", "t3", "t4"])
    # The dial plans d1 may choose.
    r = call("GET", "domain/d1.test/dialplans", d1, "session")
    expect("dial plans json", jq_ok(r.text), 0)
    expect("plans offered", [(p["name"], p["value"]) for p in r.json()],
           [("dp1 \"x\"", "1"), ("dp3", "3")])
    call("PUT", "domain/d1.test/dialplans", d1, body={"name": "dp new"})
    expect("plan made", len(call("GET", "domain/d1.test/dialplans", d1).json()), 3)
    # One plan and its entries.
    got = plan(1, caller=d1)
    expect("plan name", got["name"], "dp1 \"x\"")
    expect("entry listed", "7" in entries(1), True)
    expect("d2's plan under d1", plan(2), {"name": "", "global": "", "dps": []})
    expect("global plan of d2 shown", plan(3)["name"], "dp3")
    call("PUT", "domain/d1.test/edit_dialplan/1", d1, body={"trunk_7": ""})
    expect("entry 7 deleted", "7" in entries(1), False)
    call("PUT", "domain/d1.test/edit_dialplan/1", d1,
         body={"trunk_new": "1", "trunk_0": "1", "pattern_0": "^9(.*)", "replacement_0": "\\1"})
    made = [e for e in entries(1).values() if e.get("pattern") == "^9(.*)"]
    expect("entry added", [(e.get("trunk"), e.get("replacement")) for e in made], [("1", "\\1")])
    for foreign in ("2", "4"):
        call("PUT", "domain/d1.test/edit_dialplan/1", d1,
             body={"trunk_new": foreign, "trunk_0": foreign, "pattern_0": "foreign"})
        expect("trunk %s of d2 refused" % foreign,
               [e for e in entries(1).values() if e.get("pattern") == "foreign"], [])
    call("PUT", "domain/d1.test/edit_dialplan/1", d1,
         body={"trunk": "3", "trunk_0": "3", "pattern_0": "global"})
    expect("global trunk of d2 taken",
           [e.get("trunk") for e in entries(1).values() if e.get("pattern") == "global"], ["3"])
    index = [i for i, e in entries(1).items() if e.get("pattern") == "^9(.*)"][0]
    call("PUT", "domain/d1.test/edit_dialplan/1", d1, body={"trunk_" + index: "1", "sf_" + index: "x"})
    expect("entry changed", (entries(1)[index].get("pattern"), entries(1)[index].get("sf")),
           ("", "x"))
    call("PUT", "domain/d1.test/edit_dialplan/1", d1, body={"trunk_" + index: "2"})
    expect("entry kept from a foreign trunk", entries(1)[index].get("trunk"), "1")
    # d2's rows named by id under d1's path.
    call("PUT", "domain/d1.test/edit_dialplan/2", d1, body={"trunk_8": "", "name": "taken"})
    expect("d2's entry kept", "8" in entries(2, "d2.test"), True)
    call("PUT", "domain/d1.test/edit_dialplan/1", d1, body={"trunk_8": ""})
    expect("d2's entry kept under d1's plan", "8" in entries(2, "d2.test"), True)
    call("PUT", "domain/d1.test/edit_dialplan/1", d1, body={"global": "true", "name": "dp one"})
    expect("renamed", plan(1)["name"], "dp one")
    expect("global by a domain admin ignored", plan(1)["global"], "")
    call("PUT", "domain/d1.test/edit_dialplan/1", "sysadmin", body={"global": "true"})
    expect("global by a system admin", plan(1)["global"], "true")
    expect("offered to d2", "1" in [p["value"] for p in call(
        "GET", "domain/d2.test/dialplans", "dadmin2@d2.test").json()], True)


def rights():
    for path, body in (("domain_trunks", {"name": "t9"}), ("edit_trunk/1", {"name": "x"}),
                       ("dialplans", {"name": "dp9"}), ("edit_dialplan/1", {"name": "x"})):
        expect("domain admin %s" % path, call("PUT", "domain/d1.test/" + path, "dadmin1@d1.test",
                                              body=body).status_code, 403)
        expect("system admin %s" % path, call("PUT", "domain/d1.test/" + path, "sysadmin",
                                              body=body).status_code, 200)
    expect("read still", call("GET", "domain/d1.test/domain_trunks", "dadmin1@d1.test").status_code,
           200)
    expect("trunk made by the system admin", "t9" in trunk_names(), True)


def domain_settings():
    r = call("GET", "domain/d1.test/settings", "dadmin1@d1.test")
    expect("settings json", jq_ok(r.text), 0)
    got = r.json()
    for secret in ("email_pass", "prov_pass", "prov_pin", "cdr_pass", "acturl_password"):
        expect("secret %s hidden" % secret, secret in got, False)
    expect("no secret text", "Secret-mail-1" in r.text, False)
    odd = "\"q\" \\ \x01"
    call("PUT", "domain/d1.test/settings", "admin", body={"display_format": odd})
    r = call("GET", "domain/d1.test/settings", "dadmin1@d1.test")
    expect("odd text json", jq_ok(r.text), 0)
    expect("odd text read back", r.json().get("display_format"), odd)
    # The columns of system administrators, and the name.
    body = {"max_calls": "7", "visible": "false", "parm1": "x", "billing_email": "b@x",
            "name": "taken.test", "country_code": "49"}
    expect("domain admin put", call("PUT", "domain/d1.test/settings", "dadmin1@d1.test",
                                    body=body).text, "{}")
    for column in ("max_calls", "visible", "parm1", "billing_email"):
        expect("domain admin left %s" % column, settings().get(column, ""), "")
    expect("name stays", settings().get("name", ""), "d1.test")
    expect("ordinary column stored", settings().get("country_code", ""), "49")
    call("PUT", "domain/d1.test/settings", "sysadmin", body={"max_calls": "7", "name": "x.test"})
    expect("system admin stores max_calls", settings().get("max_calls", ""), "7")
    expect("name stays for system admin", settings().get("name", ""), "d1.test")
    call("PUT", "domain/d1.test/settings", "sysadmin", body={"max_calls": 5})
    expect("a number reads as empty", settings().get("max_calls", ""), "")
    # Addresses the exchange would connect to.
    for column, value in (("uhll_adr", "127.0.0.1:9000"), ("uhll_adr", "localhost:9000"),
                          ("uhll_adr", "[::1]:9000"), ("uhll_adr", "127.1:9000"),
                          ("uhll_adr", "2130706433:9000"), ("uhll_adr", "169.254.169.254:80"),
                          ("notification_url", "http://u@127.0.0.1:8080/x"),
                          ("notification_url", "http://[::ffff:127.0.0.1]/x"),
                          ("acturl_call", "http://LOCALHOST./x"),
                          ("acturl_dnd", "http://[fe80::1]/x"), ("acturl_dnd", "http://0.0.0.0/")):
        call("PUT", "domain/d1.test/settings", "dadmin1@d1.test", body={column: value})
        expect("domain admin %s %s" % (column, value), settings().get(column, ""), "")
    expect("refusal logged", log_has("REST: Setting uhll_adr of domain 1 refused: the address is "
                                     "inside the exchange"), True)
    call("PUT", "domain/d1.test/settings", "dadmin1@d1.test",
         body={"uhll_adr": "192.0.2.5:9000", "notification_url": "https://crm.example/x"})
    expect("outside address stored", settings().get("uhll_adr", ""), "192.0.2.5:9000")
    expect("outside url stored", settings().get("notification_url", ""), "https://crm.example/x")
    call("PUT", "domain/d1.test/settings", "sysadmin", body={"uhll_adr": "127.0.0.1:9000"})
    expect("system admin stores loopback", settings().get("uhll_adr", ""), "127.0.0.1:9000")
    expect("link opened", log_has("UHLL: Connection found at domain d1.test. Reconnecting to "
                                  "127.0.0.1:9000 from the same domain."), True)
    # Bodies that are no object change nothing and are answered.
    for raw in ("not json", "[1,2]", "\"x\""):
        r = requests.put(base + "domain/d1.test/settings", data=raw, timeout=30,
                         auth=("dadmin1", PASSWORDS["dadmin1@d1.test"]))
        expect("body %r" % raw, (r.status_code, r.text), (200, "{}"))
    expect("d2 sees its own row", call("GET", "domain/d2.test/settings",
                                       "dadmin2@d2.test").json().get("name"), "d2.test")


def actionurl(caller="dadmin1@d1.test", table="domains", **values):
    settings = [{"name": n, "value": v} for n, v in values.items()]
    return call("PUT", "domain/d1.test/actionurl_settings", caller,
                body={"table": table, "settings": settings}).text


def actionurl_settings():
    names = ["acturl_username", "acturl_call", "acturl_wakeupcall", "acturl_clearwakeup",
             "acturl_missedwakeup", "acturl_dnd", "acturl_cleardnd", "acturl_roomcleaned",
             "acturl_emergency", "notification_url"]
    r = call("GET", "domain/d1.test/actionurl_settings", "dadmin1@d1.test")
    expect("json", jq_ok(r.text), 0)
    expect("table", r.json()["table"], "domains")
    expect("the ten names in order", [s["name"] for s in r.json()["settings"]], names)
    expect("put", actionurl(acturl_call=" http://crm.example/c?n=$n ",
                            acturl_password="Act-secret-1"), "{}")
    got = {s["name"]: s["value"] for s in call("GET", "domain/d1.test/actionurl_settings",
                                               "admin").json()["settings"]}
    expect("blanks kept", got["acturl_call"], " http://crm.example/c?n=$n ")
    for path in ("actionurl_settings", "settings"):
        expect("password hidden in %s" % path,
               "Act-secret-1" in call("GET", "domain/d1.test/" + path, "admin").text, False)
    actionurl(table="users", acturl_dnd="http://crm.example/dnd")
    expect("other table", settings().get("acturl_dnd"), "")
    call("PUT", "domain/d1.test/actionurl_settings", "dadmin1@d1.test",
         body={"table": "domains", "settings": [{"name": "acturl_dnd", "value": 5}]})
    expect("a number reads as empty", settings().get("acturl_dnd"), "")
    actionurl(acturl_dnd="http://crm.example/dnd", max_calls="9", country_code="44")
    expect("stored", (settings().get("acturl_dnd"), settings().get("country_code")),
           ("http://crm.example/dnd", "44"))
    expect("max_calls of a domain admin", settings().get("max_calls"), "")
    actionurl("sysadmin", max_calls="9")
    expect("max_calls of a system admin", settings().get("max_calls"), "9")
    actionurl(acturl_emergency="http://127.0.0.1:8080/e", notification_url="http://[::1]/n")
    expect("inside addresses refused", (settings().get("acturl_emergency"),
                                        settings().get("notification_url")), ("", ""))
    actionurl("sysadmin", acturl_emergency="http://127.0.0.1:8080/e")
    expect("system admin may", settings().get("acturl_emergency"), "http://127.0.0.1:8080/e")
    for raw in ("nothing", "{\"table\":\"domains\"}", "{\"settings\":[]}"):
        r = requests.put(base + "domain/d1.test/actionurl_settings", data=raw, timeout=30,
                         auth=("dadmin1", PASSWORDS["dadmin1@d1.test"]))
        expect("body %r" % raw, (r.status_code, r.text), (200, "{}"))


def user_settings():
    r = call("GET", "domain/d1.test/user_settings/40", "dadmin1@d1.test")
    expect("user settings json", jq_ok(r.text), 0)
    got = r.json()
    for hidden in ("web_pass", "password", "mb_pin", "alias", "type", "user"):
        expect("%s not shown" % hidden, hidden in got, False)
    expect("no password text", "User-pass-1" in r.text, False)
    expect("alias comment", got.get("comment"), "Desk \"one\"")
    expect("alias name", got.get("name"), "40")
    # The same user name in d2 is another account.
    expect("d2's 40", call("GET", "domain/d2.test/user_settings/40",
                           "dadmin2@d2.test").json().get("comment"), "d2 desk")
    body = {"first_name": "Ann \"A\"", "comment": "New desk", "type": "acds", "id": "9",
            "domain": "2", "user": "4", "alias": "9", "ani": "+4930123", "mb_pin": "4711"}
    expect("put", call("PUT", "domain/d1.test/user_settings/40", "dadmin1@d1.test",
                       body=body).text, "{}")
    got = account()
    expect("first name", got.get("first_name"), "Ann \"A\"")
    expect("alias row of d1", got.get("comment"), "New desk")
    expect("alias row of d2 untouched", account("d2.test").get("comment"), "d2 desk")
    expect("ani refused for a domain admin", got.get("ani"), "")
    expect("pin not shown", "4711" in json.dumps(got), False)
    call("PUT", "domain/d1.test/user_settings/40", "sysadmin", body={"ani": "+4930123"})
    expect("ani by a system admin", account().get("ani"), "+4930123")
    r = call("GET", "domain/d1.test/user_settings/40", "dadmin1@d1.test")
    expect("type, id and domain kept", r.status_code, 200)
    # The change log, with the PIN masked.
    expect("change logged", wait_for_files("extlog", "Change parameter first_name"), True)
    expect("pin change logged", wait_for_files("extlog", "Change parameter mb_pin to"), True)
    expect("pin masked", wait_for_files("extlog", "4711", 0.2), False)
    # More registrations than the system allows a domain administrator.
    call("PUT", "domain/d1.test/user_settings/40", "dadmin1@d1.test", body={"max_regs": "9"})
    expect("max_regs above the limit", account().get("max_regs"), "")
    call("PUT", "domain/d1.test/user_settings/40", "dadmin1@d1.test", body={"max_regs": "2"})
    expect("max_regs within the limit", account().get("max_regs"), "2")
    # d2's administrator names d1's account under its own path.
    call("PUT", "domain/d2.test/user_settings/40", "dadmin2@d2.test", body={"first_name": "d2"})
    expect("d1's account untouched by d2", account().get("first_name"), "Ann \"A\"")
    expect("d2's own account", account("d2.test").get("first_name"), "d2")
    # Another profile than the personal list removes that list.
    call("PUT", "domain/d1.test/user_settings/40", "dadmin1@d1.test", body={"profile": "9"})
    expect("own list kept", os.path.exists(os.path.join(workdir, "button_lists", "9.xml")), True)
    call("PUT", "domain/d1.test/user_settings/40", "dadmin1@d1.test", body={"profile": "12"})
    end = time.time() + 10
    while time.time() < end and os.path.exists(os.path.join(workdir, "button_lists", "9.xml")):
        time.sleep(0.05)
    expect("personal list deleted", os.path.exists(os.path.join(workdir, "button_lists", "9.xml")),
           False)
    expect("profile stored", account().get("profile"), "12")
    # The account's name stays: another account's name, or any name.
    call("PUT", "domain/d1.test/user_settings/40", "admin", body={"name": "70", "display": "70"})
    expect("name kept", account().get("name"), "40")
    expect("unknown user", call("GET", "domain/d1.test/user_settings/nosuch",
                                "dadmin1@d1.test").text, "{}")
    r = call("GET", "domain/d1.test/srvflags", "dadmin1@d1.test")
    expect("srvflags json", jq_ok(r.text), 0)
    expect("srvflags", list(r.json().keys()), ["night \"x\""])

# The account itself passes too.
ACCOUNT1 = [403, 200, 200, 200, 403, 200]
NOBODY = [403, 404, 404, 404, 403, 403]


def matrix_accounts():
    rows = [("GET", "domain/d1.test/status/total", DOMAIN1),
            ("PUT", "domain/d1.test/status/total", DOMAIN1),
            ("GET", "domain/d2.test/status/total", DOMAIN2),
            ("GET", "domain/d1.test/userlist", DOMAIN1),
            ("GET", "domain/d1.test/system_setting/password_policy", DOMAIN1),
            ("GET", "domain/d1.test/users", DOMAIN1), ("GET", "domain/d2.test/users", DOMAIN2),
            ("PUT", "domain/d1.test/domain_action", DOMAIN1),
            ("PUT", "domain/d1.test/addacc", DOMAIN1), ("PUT", "domain/d2.test/addacc", DOMAIN2),
            ("GET", "domain/d1.test/account/40/user_settings", ACCOUNT1),
            ("PUT", "domain/d1.test/account/40/user_settings", ACCOUNT1),
            ("GET", "domain/d1.test/account/41/user_settings", DOMAIN1),
            ("PUT", "domain/d1.test/account/41/user_settings", DOMAIN1),
            ("GET", "domain/d2.test/account/40/user_settings", DOMAIN2),
            ("GET", "account/40@d1.test/alias", DOMAIN1),
            ("PUT", "account/40@d2.test/alias/4", DOMAIN2),
            ("GET", "user/40@d1.test/log", ACCOUNT1), ("GET", "user/41@d1.test/log", DOMAIN1),
            ("DELETE", "user/40@d1.test/log", DOMAIN1),
            # The hidden domain: for system administrators only.
            ("GET", "domain/h.test/users", [403, 200, 200, 403, 403, 403]),
            ("PUT", "domain/h.test/addacc", [403, 200, 200, 403, 403, 403]),
            ("POST", "domain/d1.test/users", NOBODY), ("POST", "domain/d1.test/status", NOBODY),
            ("POST", "domain/d1.test/domain_action", NOBODY),
            ("DELETE", "domain/d1.test/account/40/user_settings", [403, 404, 404, 404, 403, 404])]
    run_matrix(rows)
    # Not an unsupported call: no line.
    expect("addacc DELETE", call("DELETE", "domain/d1.test/addacc", "admin").status_code, 404)
    for method, path, text in (("POST", "domain/d1.test/users",
                                "REST: Unsupported call for domain settings"),
                               ("POST", "domain/d1.test/status", "REST: Unsupported call for domain userlist"),
                               ("POST", "domain/d1.test/domain_action",
                                "REST: Unsupported call for domain action"),
                               ("POST", "user/40@d1.test/log", "REST: Unsupported call for domain admins")):
        call(method, path, "admin")
        expect("%s logged" % path, log_has(text), True)


def user_list(domain="d1.test", caller="dadmin1@d1.test"):
    r = call("GET", "domain/%s/users" % domain, caller)
    expect("users json", jq_ok(r.text), 0)
    return {u["name"]: u for u in r.json()["users"]}


def status(what, domain="d1.test"):
    return call("GET", "domain/%s/status/%s" % (domain, what), "dadmin1@d1.test").json()


def users_and_actions():
    d1 = "dadmin1@d1.test"
    got = user_list()
    expect("d1's accounts", sorted(got), ["40", "41", "42", "60", "61", "70", "night \"x\""])
    expect("id quoted", got["41"]["id"], "6")
    # The list is kept between requests, but never past a change of a row it shows.
    call("PUT", "domain/d1.test/user_settings/41", "admin", body={"first_name": "Eve", "display_name": "Sun"})
    expect("new display name", user_list()["41"]["displayname"], "Eve Sun")
    call("PUT", "domain/d1.test/settings", "admin", body={"display_format": "l_comma_f"})
    expect("domain's name format", user_list()["41"]["displayname"], "Sun, Eve")
    expect("type", got["70"]["usertype"], "acds")
    expect("d2's accounts", sorted(user_list("d2.test", "dadmin2@d2.test")), ["40", "50"])
    expect("no password", "User-pass" in call("GET", "domain/d1.test/users", d1).text, False)
    expect("total without the disabled one", status("total"), {"total": "6"})
    expect("attendants", status("attendants"), {"attendants": "1"})
    expect("extensions", status("extensions"), {"extensions": "2"})
    expect("no registrations", status("registrations"), {"registrations": "0"})
    odd = call("GET", "domain/d1.test/status/a%22b%5C", d1)
    expect("odd name json", (jq_ok(odd.text), odd.json()), (0, {"a\"b\\": "0"}))
    expect("empty name", call("GET", "domain/d1.test/status", d1).json(), {"": "0"})
    r = call("GET", "domain/d1.test/userlist", d1)
    expect("userlist json", (jq_ok(r.text), "User-pass" in r.text), (0, False))
    expect("policy", call("GET", "domain/d1.test/system_setting/password_policy", d1).json(),
           {"password_policy": "medium"})
    expect("other setting", call("GET", "domain/d1.test/system_setting/pw_pass", d1).text, "{}")
    # Account creation, in the domain of the path.
    expect("addacc", call("PUT", "domain/d1.test/addacc", d1,
                          body={"type": "extensions", "account_ext": "201",
                                "first_name": "New \"one\""}).text, "{}")
    got = user_list()
    expect("201 made", "201" in got, True)
    expect("201 in d1 only", "201" in user_list("d2.test", "dadmin2@d2.test"), False)
    r = call("GET", "domain/d1.test/account/201/user_settings", d1).json()["settings"]
    expect("first name", r["first_name"]["value"], "New \"one\"")
    call("PUT", "domain/d1.test/addacc", "dadmin2@d2.test", body={"type": "extensions", "account_ext": "202"})
    expect("d2's admin made nothing in d1", "202" in user_list(), False)
    call("PUT", "domain/d1.test/addacc", "40@d1.test", body={"type": "extensions", "account_ext": "203"})
    expect("a user made nothing", "203" in user_list(), False)
    # Ticked rows: by name in the domain of the path.
    call("PUT", "domain/d2.test/domain_action", "dadmin2@d2.test",
         body={"type": "accounts", "action": "delete_selected", "selected": "41 201"})
    expect("d1's accounts kept from d2", ("41" in user_list(), "201" in user_list()), (True, True))
    call("PUT", "domain/d1.test/domain_action", "40@d1.test",
         body={"type": "accounts", "action": "delete_selected", "selected": "201"})
    expect("kept from a user", "201" in user_list(), True)
    call("PUT", "domain/d1.test/domain_action", d1,
         body={"type": "accounts", "action": "disable_selected", "selected": "41"})
    expect("disabled", status("total"), {"total": "6"})
    call("PUT", "domain/d1.test/domain_action", d1,
         body={"type": "accounts", "action": "delete_selected", "selected": "201"})
    expect("201 deleted", "201" in user_list(), False)
    # Dial plans by id: d2's plan is not d1's to delete.
    call("PUT", "domain/d1.test/domain_action", d1,
         body={"type": "dialplans", "action": "delete_selected", "selected": "1 2"})
    plans = [p["value"] for p in call("GET", "domain/d2.test/dialplans", "admin").json()]
    expect("d2's plan kept", "2" in plans, True)
    expect("d1's plan deleted",
           "1" in [p["value"] for p in call("GET", "domain/d1.test/dialplans", "admin").json()], False)
    expect("no action", call("PUT", "domain/d1.test/domain_action", d1, body={"type": "accounts"}).text,
           "{}")
    expect("no action logged", log_has("REST: domain action. No action found."), True)
    for raw in ("not json", "[]"):
        r = requests.put(base + "domain/d1.test/domain_action", data=raw, timeout=30,
                         auth=("dadmin1", PASSWORDS[d1]))
        expect("body %r" % raw, (r.status_code, r.text), (200, "{}"))


def no_account_rights():
    for path, body in (("addacc", {"type": "extensions", "account_ext": "205"}),
                       ("domain_action", {"type": "accounts", "action": "delete_selected",
                                          "selected": "41"})):
        expect("domain admin %s" % path, call("PUT", "domain/d1.test/" + path, "dadmin1@d1.test",
                                              body=body).status_code, 403)
    expect("41 kept", "41" in user_list(), True)
    call("PUT", "domain/d1.test/addacc", "sysadmin", body={"type": "extensions", "account_ext": "205"})
    expect("system admin creates", "205" in user_list(), True)


def own_settings(account="40", caller="40@d1.test", by="basic"):
    r = call("GET", "domain/d1.test/account/%s/user_settings" % account, caller, by)
    expect("own settings json", jq_ok(r.text), 0)
    return r.json()["settings"]


def put_own(values, account="40", caller="40@d1.test", by="basic", table="users"):
    settings = [{"name": n, "value": v} for n, v in values]
    return call("PUT", "domain/d1.test/account/%s/user_settings" % account, caller, by,
                body={"table": table, "settings": settings})


def logs_in(password, user="40@d1.test"):
    return requests.get(base + "user/%s/log" % user, auth=(user, password), timeout=30).status_code


def account_user_settings():
    got = own_settings(by="session")
    names = list(got)
    expect("82 names", len(names), 82)
    expect("order", (names[0], names[32], names[-1]), ("first_name", "dialog_subscribe", "profile"))
    expect("no change_password", "change_password" in got, False)
    text = call("GET", "domain/d1.test/account/40/user_settings", "40@d1.test").text
    expect("no password", ("User-pass" in text, "web_pass" in text), (False, False))
    put_own([("first_name", "  Ann \r\n"), ("barge", "true"), ("admin", "true"), ("credit", "9"),
             ("web_hist", "x"), ("type", "acds"), ("dnd", True), ("cfa", "\"q\" \\ \x01")])
    got = own_settings()
    expect("trimmed", got["first_name"]["value"], "Ann")
    expect("boolean reads empty", got["dnd"]["value"], "")
    expect("odd text", got["cfa"]["value"], "\"q\" \\ \x01")
    settings = call("GET", "domain/d1.test/user_settings/40", "admin").json()
    for column in ("barge", "admin", "credit"):
        expect("%s kept from the user" % column, settings.get(column, ""), "")
    expect("type kept", settings.get("name"), "40")
    put_own([("barge", "true")], caller="dadmin1@d1.test")
    expect("barge by the admin", call("GET", "domain/d1.test/user_settings/40",
                                      "admin").json().get("barge"), "true")
    put_own([("first_name", "x")], table="extensions")
    expect("other table", own_settings()["first_name"]["value"], "Ann")
    # Another account of the domain, and the same name in d2.
    expect("41 by 40", put_own([("first_name", "y")], "41").status_code, 403)
    expect("41 unchanged", own_settings("41", "admin")["first_name"]["value"], "")
    r = call("PUT", "domain/d2.test/account/40/user_settings", "40@d1.test",
             body={"table": "users", "settings": [{"name": "first_name", "value": "z"}]})
    expect("d2's 40 by d1's 40", r.status_code, 403)
    # Passwords of one's own need the current one and the policy's strength.
    # (Only logins that succeed: refused ones count against the address.)
    put_own([("web_pass", "Brand-new-pass-77")])
    expect("no current password", logs_in("User-pass-1"), 200)
    put_own([("web_pass", "Brand-new-pass-77"), ("current_password", "wrong")])
    expect("wrong current password", logs_in("User-pass-1"), 200)
    put_own([("web_pass", "abc"), ("current_password", "User-pass-1")])
    expect("weak password", logs_in("User-pass-1"), 200)
    expect("refusal logged", log_has("REST: Setting web_pass of account 1 refused"), True)
    put_own([("web_pass", "Brand-new-pass-77"), ("current_password", "User-pass-1")])
    expect("changed", logs_in("Brand-new-pass-77"), 200)
    PASSWORDS["40@d1.test"] = "Brand-new-pass-77"
    put_own([("web_pass", "Admin-set-pass-78")], caller="dadmin1@d1.test")
    expect("admin sets without", logs_in("Admin-set-pass-78"), 200)
    PASSWORDS["40@d1.test"] = "Admin-set-pass-78"
    # A personal location, once per token value.
    put_own([("street", "Main 1"), ("city", "Berlin"), ("tvalue", "tok-1")], caller="dadmin1@d1.test")
    put_own([("street", "Main 2"), ("tvalue", "tok-1")], caller="dadmin1@d1.test")
    expect("location made once", wait_for_files("locations", "tok-1"), True)
    rows = [n for n in os.listdir(os.path.join(workdir, "locations"))
            if n.endswith(".xml") and "tok-1" in row_file("locations", int(n[:-4]))]
    expect("one location", len(rows), 1)
    expect("location of d1's 40", (cell("locations", int(rows[0][:-4]), "domain"),
                                   cell("locations", int(rows[0][:-4]), "user")), ("1", "1"))
    # The code goes to the CardDAV client, whose token endpoint (a closed
    # loopback port) refuses it.
    put_own([("carddav_authcode", "code")], caller="dadmin1@d1.test")
    expect("carddav token asked", wait_for_log("Carddav: Failed to get token. Error code = 500"),
           True)
    expect("carddav there", log_has("REST: CardDAV contacts of account 1 are not available"),
           False)
    # The change log, read by the account, cleared only by its administrators.
    r = call("GET", "user/self/log", "40@d1.test", "session")
    expect("log json", jq_ok(r.text), 0)
    entries = r.json()
    expect("log has the change", any("first_name" in e["msg"] for e in entries), True)
    expect("time is a number", all(isinstance(e["time"], (int, float)) for e in entries), True)
    expect("secrets masked", any("Admin-set-pass" in e["msg"] or "Brand-new" in e["msg"]
                                 for e in entries), False)
    expect("d2's 40 log", call("GET", "user/40@d2.test/log", "40@d1.test").status_code, 403)
    expect("user cannot clear", call("DELETE", "user/self/log", "40@d1.test", "session").status_code, 403)
    expect("admin clears", call("DELETE", "user/40@d1.test/log", "dadmin1@d1.test").text, "true")
    expect("cleared", call("GET", "user/40@d1.test/log", "admin").json(), [])
    for raw in ("nothing", "{\"table\":\"users\"}"):
        r = requests.put(base + "domain/d1.test/account/40/user_settings", data=raw, timeout=30,
                         auth=("dadmin1", PASSWORDS["dadmin1@d1.test"]))
        expect("body %r" % raw, (r.status_code, r.text), (200, "{}"))


def recovered_password():
    got = own_settings("41", "admin")
    expect("change_password", got.get("change_password"), {"name": "change_password", "value": True})
    put_own([("web_pass", "Recovered-pass-79")], "41", "admin")
    expect("gone after the change", "change_password" in own_settings("41", "admin"), False)


def aliases(caller="dadmin1@d1.test"):
    r = call("GET", "account/40@d1.test/alias", caller)
    expect("alias json", jq_ok(r.text), 0)
    return r.json()


def post_alias(body, caller="dadmin1@d1.test", address="40@d1.test"):
    return call("POST", "account/%s/alias" % address, caller, body=body)


def alias_names():
    got = aliases()
    expect("alias list", list(got), ["1"])
    expect("primary a literal", got["1"]["primary"], True)
    expect("comment", got["1"]["comment"], "Desk \"one\"")
    for display in ("41", "40", "", "a b!"):
        r = post_alias({"display": display})
        expect("name %r refused" % display, r.status_code, 404)
    expect("no display", post_alias({"comment": "x"}).status_code, 404)
    expect("refusal logged", log_has("of account 1 refused: in use"), True)
    r = post_alias({"display": "4 3-1", "text": "Four \"3\""})
    row = r.text
    expect("made", (r.status_code, aliases()[row]["name"], aliases()[row]["display"]),
           (200, "431", "4 3-1"))
    expect("d2's admin", post_alias({"display": "432"}, "dadmin2@d2.test").status_code, 403)
    expect("under d2's account", post_alias({"display": "432"}, "dadmin2@d2.test", "40@d2.test").text
           != "", True)
    r = call("PUT", "account/40@d2.test/alias/" + row, "dadmin2@d2.test", body={"display": "x9"})
    expect("d1's alias under d2's account", r.status_code, 404)
    r = call("DELETE", "account/40@d2.test/alias/" + row, "admin")
    expect("delete under another account", r.status_code, 404)
    expect("still there", row in aliases(), True)
    # The recorded name.
    subprocess.run(["sox", "-n", "-r", "8000", "-b", "16", "-c", "1", os.path.join(workdir, "p.wav"),
                    "synth", "0.2", "sine", "440"], check=True)
    wav = open(os.path.join(workdir, "p.wav"), "rb").read()
    r = requests.put(base + "account/40@d1.test/alias/" + row, data=wav, timeout=30,
                     headers={"Content-Type": "audio/wav"}, auth=("dadmin1", PASSWORDS["dadmin1@d1.test"]))
    path = "recordings/alias%s.wav" % row
    expect("wav stored", (r.text, aliases()[row]["wav"]), (row, path))
    expect("same bytes", open(os.path.join(workdir, path), "rb").read() == wav, True)
    # The primary moves; the last alias stays.
    call("PUT", "account/40@d1.test/alias/" + row, "dadmin1@d1.test", body={"primary": True})
    expect("moved", (aliases()["1"]["primary"], aliases()[row]["primary"]), (False, True))
    expect("delete primary", call("DELETE", "account/40@d1.test/alias/" + row, "dadmin1@d1.test").text,
           "true")
    expect("1 primary again", aliases(), {"1": dict(aliases()["1"], primary=True)})
    r = call("DELETE", "account/40@d1.test/alias/1", "dadmin1@d1.test")
    expect("last alias kept", (r.status_code, list(aliases())), (404, ["1"]))



def locations_of_extensions():
    d1 = "dadmin1@d1.test"
    r = call("GET", "domain/d1.test/location", d1)
    expect("location json", jq_ok(r.text), 0)
    got = {e["user"]: e for e in r.json()}
    expect("d1's extensions, disabled too", sorted(got), ["40", "41", "42"])
    expect("default location", (got["40"]["locid"], got["40"]["locname"], got["40"]["city"]),
           ("1", "HQ \"1\"", "Berlin"))
    expect("own personal and shared options", [o["id"] for o in got["41"]["options"]], ["1", "3"])
    expect("no other's personal one", [o["id"] for o in got["40"]["options"]], ["1", "4"])
    for loc in ("2", "4"):
        call("PUT", "domain/d1.test/location", d1, body={"user": "41", "loc": loc})
        expect("location %s not 41's" % loc,
               {e["user"]: e for e in call("GET", "domain/d1.test/location", d1).json()}["41"]["locid"], "1")
    expect("refusal logged", log_has("REST: Location 2 is not one of account 6"), True)
    call("PUT", "domain/d1.test/location", d1, body={"user": "41", "loc": "3"})
    got = {e["user"]: e for e in call("GET", "domain/d1.test/location", d1).json()}
    expect("personal location taken", (got["41"]["locid"], got["41"]["street"]), ("3", "Room 7"))
    # d2's administrator with d1's names, and d1's location under d2.
    call("PUT", "domain/d2.test/location", "dadmin2@d2.test", body={"user": "41", "loc": "2"})
    expect("d1's 41 untouched", {e["user"]: e for e in call(
        "GET", "domain/d1.test/location", d1).json()}["41"]["locid"], "3")
    call("PUT", "domain/d2.test/location", "dadmin2@d2.test", body={"user": "40", "loc": "1"})
    got = {e["user"]: e for e in call("GET", "domain/d2.test/location", "dadmin2@d2.test").json()}
    expect("d2's 40 kept from d1's location", got["40"]["locid"], "0")
    expect("d2's list", sorted(got), ["40", "50"])
    expect("unknown user", call("PUT", "domain/d1.test/location", d1, body={"user": "x", "loc": "1"}).text,
           "{}")
    rows = [("GET", "domain/d1.test/location", DOMAIN1), ("PUT", "domain/d2.test/location", DOMAIN2),
            ("PUT", "domain/d1.test/room/40/setdnd", DOMAIN1),
            ("GET", "domain/d2.test/room/40/setdnd", DOMAIN2),
            ("DELETE", "domain/d1.test/location", NOBODY)]
    run_matrix(rows)
    expect("room of d2's 40 by d2", call("PUT", "domain/d2.test/room/41/setdnd", "dadmin2@d2.test",
                                         body={}).json()["errors"], [{"reason": "User not found."}])
    expect("agent group", call("PUT", "domain/d1.test/room/70/setdnd", d1, body={}).json()["errors"],
           [{"reason": "User is not extension."}])


def sox_wav(name, seconds="0.2"):
    path = os.path.join(workdir, name)
    subprocess.run(["sox", "-n", "-r", "8000", "-b", "16", "-c", "1", path, "synth", seconds,
                    "sine", "440"], check=True)
    return open(path, "rb").read()


def put_raw(path, data, caller="dadmin1@d1.test", content_type="audio/wav"):
    return requests.put(base + path, data=data, timeout=30, headers={"Content-Type": content_type},
                        auth=(BASIC_USER.get(caller, caller), PASSWORDS[caller]))


def prompts_and_messages():
    d1 = "dadmin1@d1.test"
    r = call("GET", "attendant/60@d1.test/settings", d1)
    expect("attendant json", jq_ok(r.text), 0)
    expect("names in order", list(r.json()), sorted(r.json()))
    expect("primary among them", "primary" in r.json(), True)
    expect("primary", r.json()["primary"], "60")
    call("PUT", "attendant/60@d1.test/settings", d1,
         body={"timeout": "9", "wavfile": "/etc/passwd", "wf1": "/etc/shadow", "nosuch": "x"})
    got = call("GET", "attendant/60@d1.test/settings", d1).json()
    expect("timeout stored", got.get("timeout"), "9")
    expect("prompt columns kept", (got.get("wavfile"), got.get("wf1", "")), ("x", ""))
    r = put_raw("attendant/60@d1.test/settings", "[]", content_type="application/json")
    expect("not an object", r.status_code, 404)
    expect("logged", log_has("REST: Unsupported call for attendant settings"), True)
    r = call("GET", "ivrnode/61@d1.test/settings", d1)
    expect("ivr secret hidden", ("Ivr-secret" in r.text, "acturl_password" in r.text), (False, False))
    expect("d2's admin", call("GET", "attendant/60@d1.test/settings", "dadmin2@d2.test").status_code, 403)
    expect("a user", call("GET", "ivrnode/61@d1.test/settings", "40@d1.test").status_code, 403)
    expect("no self for ivr nodes", call("GET", "ivrnode/self/settings", "admin", "session").status_code,
           404)
    expect("wrong kind", call("GET", "attendant/40@d1.test/settings", "admin").status_code, 404)
    # Prompts: welcome and key 3, back as sent; not a WAV file, refused.
    wav = sox_wav("p.wav")
    for key, path, column in (("0", "recordings/att8.wav", "wavfile"), ("3", "recordings/att3_8.wav", "wf3"),
                              ("x", "recordings/att8.wav", "wavfile")):
        r = put_raw("attendant/60@d1.test/wave/" + key, wav)
        expect("put %s" % key, (r.status_code, r.text), (200, ""))
        back = call("GET", "attendant/60@d1.test/wave/" + key, d1)
        expect("back %s" % key, (back.headers.get("Content-Type"), back.content == wav), ("audio/wav", True))
        expect("file %s" % key, open(os.path.join(workdir, path), "rb").read() == wav, True)
    expect("wf3 names the file", call("GET", "attendant/60@d1.test/settings", d1).json().get("wf3"),
           "recordings/att3_8.wav")
    r = put_raw("attendant/60@d1.test/wave/0", b"not a wav file at all")
    expect("non-WAV refused", r.status_code, 404)
    expect("refusal logged", log_has("REST: Upload to recordings/att8.wav refused: not a WAV file"), True)
    expect("file kept", open(os.path.join(workdir, "recordings/att8.wav"), "rb").read() == wav, True)
    expect("d2's admin uploads", put_raw("attendant/60@d1.test/wave/0", wav, "dadmin2@d2.test").status_code,
           403)
    put_raw("attendant/60@d1.test/wave/0", b"")
    expect("removed", (os.path.exists(os.path.join(workdir, "recordings/att8.wav")),
                       call("GET", "attendant/60@d1.test/settings", d1).json().get("wavfile")), (False, ""))
    # System audio files.
    expect("domain admin", put_raw("system/wave/moh/1", wav).status_code, 403)
    r = put_raw("system/wave/moh/1", wav, "sysadmin")
    expect("moh stored", open(os.path.join(workdir, "audio_moh/moh-1.wav"), "rb").read() == wav, True)
    expect("moh back", call("GET", "system/wave/moh/1", "sysadmin").content == wav, True)
    r = put_raw("system/wave/audio/2", wav, "sysadmin")
    expect("audio stored", open(os.path.join(workdir, "audio_upload/audio-2.wav"), "rb").read() == wav, True)
    r = put_raw("system/wave/audio/1", wav, "sysadmin")
    expect("outside path", (r.status_code, r.reason), (404, "Not Found"))
    expect("nothing outside", os.path.exists(os.path.join(workdir, "../outside.wav")), False)
    for path in ("system/wave/other/1", "system/wave/moh/9"):
        r = call("GET", path, "sysadmin")
        expect(path, (r.status_code, r.reason), (404, "Not Found"))
    expect("delete", call("DELETE", "system/wave/audio/2", "sysadmin").reason, "notfound")
    # Messages of the extension itself.
    r = call("GET", "user/40@d1.test/messages", "40@d1.test", "session")
    expect("messages json", jq_ok(r.text), 0)
    expect("messages", r.json(), {"3": {"start": "1700000000", "from": "\"Bob\" <sip:7@x>",
                                        "duration": "12", "isnew": "true", "attribute": "false",
                                        "type": "voice"}})
    expect("d2's 40 by d1's 40", call("GET", "user/40@d2.test/messages", "40@d1.test").status_code, 403)
    expect("d2's 40 by d1's admin", call("GET", "user/40@d2.test/messages", d1).status_code, 403)


def account_list(list_args, caller="40@d1.test", account="40", by="session"):
    r = call("GET", "domain/d1.test/account/%s/list/%s" % (account, list_args), caller, by)
    expect("list %s json" % list_args, (r.status_code, jq_ok(r.text)), (200, 0))
    return r.json() if r.status_code == 200 else None


def lists():
    got = account_list("List_Languages,lang_web,languages_web,default,admin")["list"]
    expect("languages", [(e["name"], e["value"], e["selected"]) for e in got],
           [("#admin default", "", "false"), ("# en", "en", "false"),
            ("# de", "de", "true")])
    expect("one selected", [e["selected"] for e in got].count("true"), 1)
    got = account_list("list_moh,moh", "dadmin1@d1.test")["list"]
    expect("moh of the system and the caller's domain", [e["value"] for e in got], ["", "1", "2"])
    got = account_list("list_locations_set,none,pages", "dadmin1@d1.test", "41")["list"]
    expect("locations of 41", [(e["value"], e["selected"]) for e in got],
           [("", "false"), ("1", "true"), ("3", "false")])
    got = account_list("list_flags,flag_cfa,none,specify,x,pages")["list"]
    expect("flags", [(e["name"], e["value"], e.get("selected")) for e in got],
           [("#pages none", "", None), ("#pages specify", "specify", "false"),
            ("Night \\ mode", "5", "false")])
    got = account_list("list_confrooms,x,y,none,pages")["list"]
    expect("no rooms", [e["value"] for e in got], ["-"])
    got = account_list("list_locations", "dadmin1@d1.test", "41")["list"]
    expect("41's personal locations", [e["id"] for e in got], ["3"])
    expect("40's", [e["id"] for e in account_list("list_locations")["list"]], ["4"])
    expect("identity", account_list("list_identity"), {"user": "40"})
    got = account_list("list_confs")["list"]
    expect("conferences of 40, the old one gone", [(e["confid"], e["name"], e["recording"])
                                                    for e in got], [("1", "Board &#60;b&#62;", " (R)")])
    expect("display", got[0]["display"].count("/"), 2)
    expect("timezones", account_list("list_timezones,tz,none")["list"][0]["value"], "")
    expect("melodies", account_list("list_melodies,ring,none")["list"], [{"name": "#ringtones.xml none", "value": ""}])
    expect("unknown list", call("GET", "domain/d1.test/account/40/list/nosuch", "40@d1.test").text, "{}")
    expect("without a name", call("GET", "domain/d1.test/account/40/list", "admin").status_code, 404)
    # Another account's lists, and actions on rows that are not the account's.
    for caller, account, code in (("40@d1.test", "41", 403), ("dadmin2@d2.test", "40", 403),
                                  ("dadmin1@d1.test", "41", 200)):
        expect("%s on %s" % (caller, account), call("GET", "domain/d1.test/account/%s/list/list_identity"
                                                    % account, caller).status_code, code)
    call("PUT", "domain/d1.test/account/40/list/delete_locations", "40@d1.test",
         body={"table": "locations", "list": [{"id": "loc_3"}, {"id": "loc_1"}, {"id": "4"}]})
    expect("others' and shared kept", [e["value"] for e in account_list(
        "list_locations_set,none,pages", "admin", "41")["list"]], ["", "1", "3"])
    expect("own kept without the number form", [e["id"] for e in account_list("list_locations")["list"]],
           ["4"])
    call("PUT", "domain/d1.test/account/40/list/delete_locations", "40@d1.test",
         body={"table": "locations", "list": [{"id": "loc_4"}]})
    expect("own deleted", account_list("list_locations")["list"], [])
    call("PUT", "domain/d1.test/account/40/list/delete_conf", "40@d1.test", body={"confid": "3"})
    expect("41's conference kept", [e["confid"] for e in account_list("list_confs", "admin", "41")["list"]],
           ["3"])
    expect("refusal logged", log_has("Cannot delete conference because ID does not match moderator ID"), True)
    call("PUT", "domain/d1.test/account/40/list/delete_conf", "40@d1.test", body={"confid": "1"})
    expect("own conference deleted", account_list("list_confs")["list"], [])
    rows = [("GET", "domain/d1.test/account/40/list/list_identity", ACCOUNT1),
            ("PUT", "domain/d1.test/account/40/list/saveform", ACCOUNT1),
            ("GET", "domain/d1.test/account/41/list/list_identity", DOMAIN1),
            ("DELETE", "domain/d1.test/account/40/list/list_identity", [403, 404, 404, 404, 403, 404])]
    run_matrix(rows)


def entry(row, domain="d1.test", caller="admin"):
    r = call("GET", "domain/%s/edit_adrbook/%d" % (domain, row), caller)
    expect("entry json", jq_ok(r.text), 0)
    return r.json()


def address_book():
    d1 = "dadmin1@d1.test"
    r = call("GET", "domain/d1.test/adrbook", d1)
    expect("book json", jq_ok(r.text), 0)
    expect("d1's shared entry only", ("Ann" in r.text, "d2 entry" in r.text, "Mine" in r.text),
           (True, False, False))
    call("PUT", "domain/d1.test/adrbook", d1,
         body={"number": "555-77", "first": "New \"B\"", "last": "Row", "speed": "12"})
    made = [e for e in call("GET", "domain/d1.test/adrbook", "admin").json() if "New" in json.dumps(e)]
    expect("entry added", len(made), 1)
    expect("numbers", (entry(4).get("number"), entry(4).get("display_number"), entry(4).get("domain"),
                       entry(4).get("user")), ("55577", "555-77", "1", ""))
    call("PUT", "domain/d1.test/adrbook", d1, body={"adrbook": "2", "first": "taken"})
    expect("d2's entry kept", entry(2, "d2.test").get("first"), "d2 entry")
    expect("d2's entry under d1", entry(2, caller=d1), {})
    call("PUT", "domain/d1.test/edit_adrbook/2", d1, body={"first": "taken"})
    expect("d2's entry kept from edit", entry(2, "d2.test").get("first"), "d2 entry")
    call("PUT", "domain/d2.test/edit_adrbook/1", "dadmin2@d2.test", body={"first": "taken"})
    expect("d1's entry kept from d2", entry(1).get("first"), "Ann \"A\"")
    call("PUT", "domain/d1.test/edit_adrbook/1", d1,
         body={"number": "030 / 1", "domain": "2", "user": "4", "comment": 7})
    got = entry(1, caller=d1)
    expect("edited as typed", (got.get("number"), got.get("domain"), got.get("user"), got.get("comment")),
           ("030 / 1", "1", "", ""))
    rows = [("GET", "domain/d1.test/adrbook", DOMAIN1), ("PUT", "domain/d2.test/adrbook", DOMAIN2),
            ("GET", "domain/d1.test/edit_adrbook/1", DOMAIN1),
            ("PUT", "domain/d1.test/edit_adrbook/1", DOMAIN1),
            ("POST", "domain/d1.test/edit_adrbook/1", NOBODY)]
    run_matrix(rows)
    expect("logged", log_has("REST: Unsupported call for domain edit adrbook"), True)


def button_lists_of(domain="d1.test", user="", caller="admin"):
    r = call("GET", "domain/%s/buttonlists/%s" % (domain, user), caller)
    expect("button lists json", jq_ok(r.text), 0)
    return [(b["name"], b["value"]) for b in r.json()]


def keys(path, caller="admin", by="basic"):
    r = call("GET", "domain/" + path, caller, by)
    expect("keys json", jq_ok(r.text), 0)
    return {k["index"]: k["settings"] for k in r.json()}


def settled_cell(table, row, column, wanted, seconds=10):
    """The cell once it holds the wanted text, or as it is when the time is up
    (rows reach their files in the background)."""
    end = time.time() + seconds
    while cell(table, row, column) != wanted and time.time() < end:
        time.sleep(0.05)
    return cell(table, row, column)


def button_lists():
    d1, d2 = "dadmin1@d1.test", "dadmin2@d2.test"
    rows = [("GET", "domain/d1.test/buttonlists/40", DOMAIN1),
            ("PUT", "domain/d2.test/buttonlists", DOMAIN2),
            ("GET", "domain/d1.test/edit_buttonlist/20", DOMAIN1),
            ("PUT", "domain/d1.test/edit_buttonlist/20", DOMAIN1),
            ("GET", "domain/d1.test/edit_buttonlist/0/40", ACCOUNT1),
            ("PUT", "domain/d1.test/edit_buttonlist/0/40", ACCOUNT1),
            ("GET", "domain/d1.test/edit_buttonlist/0/41", DOMAIN1),
            ("PUT", "domain/d1.test/edit_buttonlist/0/41", DOMAIN1),
            ("GET", "domain/d2.test/edit_buttonlist/0/40", DOMAIN2),
            ("GET", "domain/d1.test/account/40/edit_buttonlist/0/40", ACCOUNT1),
            ("POST", "domain/d1.test/buttonlists", NOBODY),
            ("DELETE", "domain/d1.test/edit_buttonlist/20", NOBODY)]
    run_matrix(rows)
    for path, text in (("buttonlists", "REST: Unsupported call for domain settings"),
                       ("edit_buttonlist/20", "REST: Unsupported call for domain userlist")):
        call("POST", "domain/d1.test/" + path, "admin")
        expect("%s logged" % path, log_has(text), True)
    # The named lists of d1 and, of the personal ones, only the user's own.
    expect("d1's lists for 40", button_lists_of(user="40", caller=d1),
           [("Personal list", "9"), ("Sales \"desk\"", "20")])
    expect("d1's lists", button_lists_of(caller=d1), [("Sales \"desk\"", "20")])
    expect("d1's lists for 41", button_lists_of(user="41"), [("Sales \"desk\"", "20"),
                                                             ("Personal list", "23")])
    expect("d2's lists", button_lists_of("d2.test", caller=d2),
           [("Sales \"desk\"", "21"), ("Only d2", "22")])
    # Keys of a list; another domain's list named by id answers none.
    got = keys("d1.test/edit_buttonlist/20", d1)
    expect("d1's keys", (list(got), got["1"].get("label"), got["1"].get("parameter")),
           (["1"], "Desk <1>", "41"))
    expect("d2's list under d1", keys("d1.test/edit_buttonlist/21", d1), {})
    expect("d1's list under d2", keys("d2.test/edit_buttonlist/20", d2), {})
    expect("40's own keys", list(keys("d1.test/edit_buttonlist/0/40", "40@d1.test")), ["3"])
    expect("40's own keys by session",
           list(keys("d1.test/account/40/edit_buttonlist/0/40", "40@d1.test", "session")), ["3"])
    expect("41's list is its personal one", list(keys("d1.test/edit_buttonlist/0/41")), [])
    expect("d2's 40 uses d2's list", list(keys("d2.test/edit_buttonlist/0/40", d2)), ["2"])
    expect("d1's list through d2's 50", keys("d2.test/edit_buttonlist/0/50", d2), {})
    # Saving keys: an administrator names the list, but never another domain's.
    call("PUT", "domain/d1.test/edit_buttonlist/20", d1, body={"csv": "5;blf;42;Five;"})
    expect("d1's list saved", [k["number"] for k in keys("d1.test/edit_buttonlist/20").values()],
           ["5"])
    call("PUT", "domain/d1.test/edit_buttonlist/21", d1, body={"csv": "6;blf;42;;"})
    call("PUT", "domain/d1.test/edit_buttonlist/20", d1, body={"button": "21", "csv": "6;blf;;;"})
    call("PUT", "domain/d2.test/edit_buttonlist/20", d2, body={"csv": "6;blf;;;"})
    expect("d2's list kept", list(keys("d2.test/edit_buttonlist/21")), ["2"])
    expect("d1's list kept from d2", [k["number"] for k in keys("d1.test/edit_buttonlist/20").values()],
           ["5"])
    expect("refusal logged", log_has("Could not save buttons because it affects another domain. "
                                     "Button domain 2, logged in domain 1"), True)
    # The account itself always saves its own personal list.
    call("PUT", "domain/d1.test/edit_buttonlist/0/40", "40@d1.test",
         body={"button": "20", "mode": "admin", "csv": "7;speed;99;;"})
    expect("40's list saved", [k["number"] for k in keys("d1.test/edit_buttonlist/0/40").values()],
           ["7"])
    expect("shared list untouched by 40",
           [k["number"] for k in keys("d1.test/edit_buttonlist/20").values()], ["5"])
    call("PUT", "domain/d1.test/edit_buttonlist/0/40", "40@d1.test", by="session",
         body={"csv": "8;speed;98;;"})
    expect("40's list saved by session",
           [k["number"] for k in keys("d1.test/edit_buttonlist/0/40").values()], ["8"])
    # No list for a user who is unknown or disabled.
    call("PUT", "domain/d1.test/edit_buttonlist/0/202", d1, body={"csv": "9;blf;;;"})
    call("PUT", "domain/d1.test/edit_buttonlist/0/42", d1, body={"csv": "9;blf;;;"})
    expect("no list made", os.listdir(os.path.join(workdir, "button_lists")).count("24.xml"), 0)
    # Creating and deleting named lists.
    expect("created", call("PUT", "domain/d1.test/buttonlists", d1,
                           body={"action": "create", "name": "Front <desk>"}).text, "{}")
    call("PUT", "domain/d1.test/buttonlists", d1, body={"action": "create", "name": ""})
    call("PUT", "domain/d1.test/buttonlists", d1, body={"action": "create", "name": 5})
    call("PUT", "domain/d1.test/buttonlists", d1, body={"action": "create", "name": "Front <desk>"})
    fronts = [v for n, v in button_lists_of() if n == "Front &#60;desk&#62;"]
    expect("two lists of one name, nothing unnamed", (len(fronts), len(button_lists_of())), (2, 3))
    call("PUT", "domain/d1.test/buttonlists", d1, body={"action": "delete", "name": "Front <desk>"})
    expect("the lower one deleted", [v for n, v in button_lists_of() if "Front" in n], fronts[1:])
    call("PUT", "domain/d1.test/buttonlists", d1, body={"action": "delete", "name": "Only d2"})
    expect("d2's list kept from d1", button_lists_of("d2.test")[1], ("Only d2", "22"))
    call("PUT", "domain/d1.test/user_settings/41", d1, body={"profile": "20"})
    expect("41 uses Sales", settled_cell("extensions", 6, "profile", "20"), "20")
    call("PUT", "domain/d1.test/buttonlists", d1, body={"action": "delete", "name": "Sales \"desk\""})
    expect("d1's Sales deleted, d2's kept",
           ([v for n, v in button_lists_of() if "Sales" in n], button_lists_of("d2.test")[0]),
           ([], ("Sales \"desk\"", "21")))
    expect("its keys gone", keys("d1.test/edit_buttonlist/20"), {})
    expect("41 no longer uses it", settled_cell("extensions", 6, "profile", ""), "")
    expect("d2's 40 still uses d2's", cell("extensions", 4, "profile"), "21")
    # A user without a personal list gets one, which it then uses.
    call("PUT", "domain/d2.test/edit_buttonlist/0/40", d2, body={"csv": "9;blf;;;"})
    made = [v for n, v in button_lists_of("d2.test", "40") if n == "Personal list"]
    expect("d2's 40's personal list made", len(made), 1)
    expect("its keys", [k["number"] for k in keys("d2.test/edit_buttonlist/0/40").values()], ["9"])
    expect("d2's 40 uses it", settled_cell("extensions", 4, "profile", made[0] if made else ""),
           made[0] if made else "")
    expect("d2's shared list kept", list(keys("d2.test/edit_buttonlist/21")), ["2"])


def quiet_wallboard(document):
    """The groups of a wallboard without calls today, with their call counts."""
    return (sorted(document["acds"]),
            {g: v["calls"] for g, v in document["acds"].items()},
            document["current"], document["history"])


def wallboards():
    d1, d2 = "dadmin1@d1.test", "dadmin2@d2.test"
    rows = [("GET", "user/40@d1.test/wallboard", ACCOUNT1),
            ("GET", "user/41@d1.test/wallboard", DOMAIN1),
            ("GET", "user/40@d1.test/wallboard/70", ACCOUNT1),
            ("GET", "acd/70@d1.test/wallboard", DOMAIN1),
            ("GET", "acd/d2@d2.test/wallboard", DOMAIN2),
            ("PUT", "user/40@d1.test/wallboard", [403, 404, 404, 404, 403, 404]),
            ("PUT", "acd/70@d1.test/wallboard", NOBODY)]
    run_matrix(rows)
    for path, text in (("user/40@d1.test/wallboard", "REST: Unsupported call for domain admins"),
                       ("acd/70@d1.test/wallboard", "REST: Unsupported call")):
        call("PUT", path, "admin")
        expect("%s logged" % path, log_has(text), True)
    # 40 watches the group whose agent it is and those whose manager list
    # names it; the display names come escaped.
    for caller, by in (("40@d1.test", "basic"), ("40@d1.test", "session"), (d1, "basic")):
        r = call("GET", "user/40@d1.test/wallboard", caller, by)
        expect("groups json", jq_ok(r.text), 0)
        expect("groups 40 may watch (%s, %s)" % (caller, by), [(g["name"], g["display"]) for g in r.json()],
               [("70", "Sales \"1\"")] + [(n, n + " \\") for n in
                                            ("y1", "y2", "y3", "y4", "y5", "y7", "y9")])
    expect("41 by its own lists", [g["name"] for g in
                                         call("GET", "user/41@d1.test/wallboard", d1).json()],
           ["70", "y1", "y3", "y4", "y5", "n10"])
    # Named groups: those 40 may watch; none left is an unsupported call.
    r = call("GET", "user/self/wallboard/70,n6,nosuch,40,Y1,70", "40@d1.test", "session")
    expect("statistics json", (r.status_code, jq_ok(r.text)), (200, 0))
    watched = quiet_wallboard(r.json())
    expect("statistics document", (watched[2], watched[3]), ([], []))
    expect("no calls", set(str(v) for v in watched[1].values()) <= {"{'count': 0, 'completed': 0}"},
           True)
    r = call("GET", "user/40@d1.test/wallboard/n6,n8,n10,n11,d2,40", "admin")
    expect("nothing to watch", (r.status_code, r.text), (404, ""))
    r = call("GET", "acd/y1@d1.test/wallboard", d1)
    expect("one group", (r.status_code, quiet_wallboard(r.json())),
           (200, (["y1"], {"y1": {"count": 0, "completed": 0}}, [], [])))
    expect("not an agent group", call("GET", "acd/40@d1.test/wallboard", "admin").status_code, 404)
    expect("no wallboard of a group", call("GET", "user/70@d1.test/wallboard", "admin").status_code,
           404)


globals()[check]()
print("ok" if not failures else "\n".join(failures))
