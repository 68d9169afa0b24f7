# The REST interface of a running daemon against python3-requests, curl,
# openssl, tar, file and python3-pil.
#   usage: rest_peer.py CHECK HTTP_PORT HTTPS_PORT WORKDIR [ARG]
# Prints "ok" when every expectation held, else one line per failure.
import base64, email, hashlib, io, json, os, subprocess, sys, time
import requests

check, http_port, https_port, workdir = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
extra = sys.argv[5] if len(sys.argv) > 5 else ""
base = "http://127.0.0.1:%s/rest/" % http_port
tls_base = "https://127.0.0.1:%s/rest/" % https_port
failures = []

PASSWORDS = {"admin": "adminpw", "sysadmin": "Sys-pass-91", "dadmin1@d1.test": "Dom1-pass-91",
             "dadmin2@d2.test": "Dom2-pass-91", "40@d1.test": "User-pass-1",
             "50@d2.test": "User-pass-2"}
BASIC_USER = {"dadmin1@d1.test": "dadmin1", "dadmin2@d2.test": "dadmin2"}


def expect(what, got, wanted):
    if got != wanted:
        failures.append("%s: got %r, wanted %r" % (what, got, wanted))


def call(method, path, caller=None, by="basic", body=None, raw=None, headers=None, url=base):
    h = dict(headers or {})
    auth = None
    cookies = None
    if caller and by == "basic":
        auth = (BASIC_USER.get(caller, caller), PASSWORDS[caller])
    elif caller:
        cookies = {"session": login(caller)}
    data = raw if raw is not None else (json.dumps(body) if body is not None else None)
    return requests.request(method, url + path, auth=auth, cookies=cookies, data=data,
                            headers=h, timeout=30, verify=False)


sessions = {}


def login(caller):
    if caller not in sessions:
        r = requests.put(base + "system/session", timeout=30,
                         data=json.dumps({"name": "auth",
                                          "value": "%s %s" % (caller, PASSWORDS[caller])}))
        sessions[caller] = r.json()
    return sessions[caller]


CALLERS = [None, "admin", "sysadmin", "dadmin1@d1.test", "dadmin2@d2.test", "40@d1.test"]
SYSTEM = [403, 200, 200, 403, 403, 403]
SUPER = [403, 200, 403, 403, 403, 403]
DOMAIN1 = [403, 200, 200, 200, 403, 403]
DOMAIN2 = [403, 200, 200, 403, 200, 403]
ANYONE = [200] * 6
MISSING = [404] * 6
# The built-in banner, when the web files have it.
HTML = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "html")
BANNER = 200 if os.path.exists(os.path.join(HTML, "img", "header_page.gif")) else 404


def matrix():
    rows = [
        ("GET", "system/config", SYSTEM), ("GET", "system/administrators", SYSTEM),
        ("GET", "system/certs", SYSTEM), ("GET", "system/status", SYSTEM),
        ("GET", "system/status/limits", SYSTEM), ("GET", "system/log", SYSTEM),
        ("GET", "system/dns", SYSTEM), ("GET", "system/audiofiles", SYSTEM),
        ("GET", "system/moh", SYSTEM), ("GET", "system/audio", SYSTEM),
        ("GET", "system/access", SYSTEM), ("GET", "system/numbers", SYSTEM),
        ("GET", "system/cdr/count", SYSTEM), ("GET", "system/cdr/0-10", SYSTEM),
        ("GET", "system/trunks", SYSTEM), ("GET", "system/webtempl", SYSTEM),
        ("GET", "system/domains", SYSTEM), ("GET", "system/domaininfo", SYSTEM),
        ("GET", "system/did", SYSTEM), ("GET", "system/billing", SYSTEM),
        ("GET", "system/recs", SYSTEM), ("GET", "system/swupdate", SUPER),
        ("PUT", "system/did", [403, 404, 404, 403, 403, 403]), ("PUT", "system/config", SYSTEM),
        ("GET", "system/localization", ANYONE), ("GET", "system/translation/en/login", ANYONE),
        ("GET", "system/help/en/x", ANYONE), ("GET", "system/dict/en/login", SYSTEM),
        ("GET", "system/editlang", SYSTEM), ("GET", "system/pagetemplate/welcome.htm", SYSTEM),
        ("GET", "system/pagedefault/welcome.htm", SYSTEM), ("GET", "system/translation/en", MISSING), ("GET", "system/session", ANYONE),
        ("GET", "system/nothing", MISSING), ("GET", "acd/70@d1.test/email/x@d1.test", ANYONE),
        ("GET", "acd/40@d1.test/email/x@d1.test", MISSING), ("GET", "domain/nosuch.test/config", MISSING),
        ("GET", "domain/d1.test/config", SYSTEM), ("GET", "domain/h.test/config", SUPER),
        ("GET", "domain/d1.test/billing", SYSTEM), ("GET", "domain/d1.test/admin", DOMAIN1),
        ("GET", "domain/d2.test/admin", DOMAIN2), ("GET", "domain/d1.test/moh", DOMAIN1),
        ("GET", "domain/d2.test/moh", DOMAIN2), ("PUT", "domain/d1.test/moh/1", DOMAIN1),
        ("DELETE", "domain/d1.test/image/banner/1097x105", SYSTEM),
        ("GET", "domain/d1.test/image/logo/10x10", MISSING),
        ("GET", "domain/d1.test/image/banner/1097x105.gif", [BANNER] * 6),
    ]
    for method, path, wanted in rows:
        for by in ("basic", "session"):
            for caller, code in zip(CALLERS, wanted):
                if caller is None and by == "session":
                    continue
                body = {} if method == "PUT" else None
                got = call(method, path, caller, by, body=body).status_code
                expect("%s %s by %s (%s)" % (method, path, caller, by), got, code)
    # A domain administrator of d2 names d1's source under the own path.
    r = call("POST", "domain/d1.test/moh", "admin", body={"name": "d1 music", "type": "file",
                                                          "file": "d1.wav"})
    row = r.text
    r = call("PUT", "domain/d2.test/moh/" + row, "dadmin2@d2.test", body={"name": "taken"})
    r = call("DELETE", "domain/d2.test/moh/" + row, "dadmin2@d2.test")
    expect("d2 deletes d1's source", r.text, "0")
    listing = call("GET", "domain/d1.test/moh", "admin").json()
    expect("d1's source after d2's change", listing.get(row, {}).get("name"), "d1 music")
    expect("d1's source in d2's list", row in call("GET", "domain/d2.test/moh", "admin").json(),
           False)
    # Recordings of a domain: its administrator is served only through a
    # session working on that domain.
    for caller, by, code in (("admin", "basic", 200), ("dadmin1@d1.test", "session", 200),
                             ("dadmin1@d1.test", "basic", 403), ("dadmin2@d2.test", "session", 403),
                             ("40@d1.test", "session", 403)):
        for path in ("acd/70@d1.test/recs", "domain/d1.test/recs"):
            expect("GET %s by %s (%s)" % (path, caller, by), call("GET", path, caller,
                                                                   by).status_code, code)
    # The header decides alone: a wrong one fails over a good session.
    r = requests.get(base + "system/config", cookies={"session": login("admin")},
                     auth=("admin", "wrong"), timeout=30)
    expect("wrong Basic over an administrator's session", r.status_code, 403)


def texts():
    odd = "Hallo \"Welt\" \\ \x01"
    expect("dict put", call("PUT", "system/dict/de/login/title", "admin", body=odd).text, "{}")
    expect("dict get", call("GET", "system/dict/de/login/title", "admin").json(), odd)
    got = call("GET", "system/translation/de/-,login").json()
    expect("translation", got.get("login#title"), odd)
    expect("unknown language", call("GET", "system/translation/xx/nofile").text, "{}")
    expect("help base", "#" in call("GET", "system/help/en/a,b").json(), True)
    expect("edit mode off", call("GET", "system/editlang", "admin", "session").text, "false")
    sid = login("admin")
    r = requests.put(base + "system/editlang", cookies={"session": sid}, timeout=30,
                     data=json.dumps({"editmode": "true"}))
    expect("edit mode put", r.text, "true")
    r = requests.get(base + "system/editlang", cookies={"session": sid}, timeout=30)
    expect("edit mode on", r.text, "true")
    builtin = open(os.path.join(HTML, "welcome.htm"), encoding="utf-8").read()
    expect("page default", call("GET", "system/pagedefault/welcome.htm", "admin").json(), builtin)
    expect("template put", call("PUT", "system/pagetemplate/welcome.htm", "admin",
                                body="<p>" + odd + "</p>").text, "{}")
    expect("template", call("GET", "system/pagetemplate/welcome.htm", "admin").json(),
           "<p>" + odd + "</p>")
    expect("default kept", call("GET", "system/pagedefault/welcome.htm", "admin").json(), builtin)
    names = call("GET", "system/webtempl", "admin").json()
    expect("template listed", names, ["welcome.htm"])
    expect("template removed", call("DELETE", "system/webtempl/welcome.htm", "admin").text,
           "true")
    expect("template again built in",
           call("GET", "system/pagetemplate/welcome.htm", "admin").json(), builtin)


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def put_session(value, session=None, name="auth"):
    cookies = {"session": session} if session else None
    return requests.put(base + "system/session", cookies=cookies, timeout=30,
                        data=json.dumps({"name": name, "value": value}))


def login_checks():
    sid = put_session("admin adminpw").json()
    expect("session id length", len(sid), 20)
    info = requests.get(base + "system/session", cookies={"session": sid}, timeout=30).json()
    expect("type", info.get("type"), "admin")
    expect("superadmin", info.get("superadmin"), True)
    r = requests.delete(base + "system/session", cookies={"session": sid}, timeout=30)
    expect("logout", r.text, "{}")
    r = requests.get(base + "system/config", cookies={"session": sid}, timeout=30)
    expect("config after logout", r.status_code, 403)
    # The stored digest is no password.
    expect("digest as password", put_session("admin " + md5("adminpw")).json(), "")
    user = requests.put(base + "system/session", timeout=30,
                        data=json.dumps({"name": "auth", "value": "40@d1.test User-pass-1"})).json()
    info = requests.get(base + "system/session", cookies={"session": user}, timeout=30).json()
    expect("user type", (info.get("type"), info.get("superadmin"), info.get("luser")),
           ("user", False, "40"))
    # The challenge on a nonce of this server works once.
    nonce = requests.get(base + "system/session", timeout=30).json()["nonce"]
    stamp = str(int(time.time()))
    digest = md5("40@d1.test" + "User-pass-1" + nonce + stamp)
    value = "40%40d1.test " + digest + " true " + nonce + " " + stamp
    expect("challenge login", len(put_session(value).json()), 20)
    expect("replayed challenge", put_session(value).json(), "")
    made_up = "x" * 24
    digest = md5("40@d1.test" + "User-pass-1" + made_up + stamp)
    expect("own nonce", put_session("40%40d1.test " + digest + " true " + made_up + " " +
                                    stamp).json(), "")
    # A temporary password by mail logs in once.
    expect("reset", put_session("40@d1.test", name="reset").text, "true")
    deadline = time.time() + 30
    mail = ""
    while time.time() < deadline and not mail:
        for folder in ("new", "cur"):
            path = os.path.join(extra, folder)
            if os.path.isdir(path):
                for f in os.listdir(path):
                    message = email.message_from_binary_file(open(os.path.join(path, f), "rb"))
                    for part in message.walk():
                        payload = part.get_payload(decode=True)
                        if payload:
                            mail += payload.decode(errors="replace")
        time.sleep(0.05)
    text = mail
    for mark in "\r\n<>\"'=:;,&":
        text = text.replace(mark, " ")
    allowed = set("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!$+#*_-")
    words = [w for w in text.split(" ") if len(w) == 16 and set(w) <= allowed]
    if not words:
        failures.append("no temporary password in the mail: %r" % mail[:400])
    else:
        temporary = None
        for w in words:
            sid = put_session("40@d1.test " + w).json()
            if sid:
                temporary = w
                break
        expect("temporary password logs in", temporary is not None, True)
        if temporary:
            expect("temporary password again", put_session("40@d1.test " + temporary).json(), "")
    # Refusals are held and, repeated, refused.
    started = time.time()
    r = requests.get(base + "system/config", auth=("admin", "guess"), timeout=30)
    expect("refused Basic", r.status_code, 403)
    expect("refusal held", time.time() - started >= 4.5, True)
    log = open(os.path.join(workdir, "stderr.txt"), errors="replace").read()
    expect("refusal logged", "REST: Refused credentials of user admin from 127.0.0.1" in log, True)
    expect("no password in the log", "guess" in log or "adminpw" in log, False)


def all_gets():
    paths = ["system/config", "system/administrators", "system/certs", "system/status",
             "system/status/limits", "system/log", "system/dns", "system/audiofiles",
             "system/moh", "system/audio", "system/access", "system/numbers", "system/cdr/count",
             "system/cdr/0-100", "system/trunks", "system/webtempl", "system/domains",
             "system/domaininfo", "system/did", "system/billing", "system/recs",
             "system/swupdate", "system/localization", "system/session", "domain/d1.test/config",
             "domain/d1.test/billing", "domain/d1.test/admin", "domain/d1.test/moh",
             "domain/d1.test/recs"]
    return paths


def json_and_secrets():
    odd = "q\"b\\s\x01\x1f\ttab"
    call("PUT", "system/administrators", "admin",
         body=[{"name": "sysadmin", "password": "Sys-pass-91"},
               {"name": odd, "email": odd, "phone": odd, "password": "Odd-pass-91"}])
    call("PUT", "system/config", "admin", body={"email_pass": "Mail-secret-7",
                                                 "provpass": "Prov-secret-7",
                                                 "soap_cdr_password": "Soap-secret-7",
                                                 "ip_snmp_community": "Snmp-secret-7",
                                                 "app_product": odd})
    call("POST", "system/moh", "admin", body={"name": odd, "type": "file", "file": "a.wav"})
    call("POST", "system/access", "admin", body={"ip": "10.1.0.0", "netmask": "16",
                                                  "type": "false", "comment": odd})
    call("PUT", "domain/d1.test/config", "admin", body={"billing_email": odd})
    secrets = ["adminpw", "Sys-pass-91", "Odd-pass-91", "Dom1-pass-91", "User-pass-1",
               "Mail-secret-7", "Prov-secret-7", "Soap-secret-7", "Snmp-secret-7",
               md5("adminpw")]
    for path in all_gets():
        for by in ("basic", "session"):
            r = call("GET", path, "admin", by)
            if r.status_code != 200:
                failures.append("GET %s: %d" % (path, r.status_code))
                continue
            p = subprocess.run(["jq", "-e", "."], input=r.content, capture_output=True)
            if p.returncode not in (0, 1):  # 1: the answer is false or null
                failures.append("GET %s is not JSON: %r" % (path, r.text[:200]))
            for s in secrets:
                if s in r.text:
                    failures.append("GET %s shows %s" % (path, s))
    names = [a["name"] for a in call("GET", "system/administrators", "admin").json()]
    expect("odd name read back", odd in names, True)
    config = call("GET", "system/config", "admin").json()
    expect("odd setting read back", config.get("app_product"), odd)
    for hidden in ("pw_pass", "random", "email_pass", "provpass", "provpass4",
                   "soap_cdr_password", "presence_auth_token", "fresh_token",
                   "ip_snmp_community"):
        expect("config hides " + hidden, hidden in config, False)


def config_checks():
    # Only the built-in administrator sets its name and password, never empty or weak.
    call("PUT", "system/config", "sysadmin", body={"pw_pass": "Taken-over-91"})
    expect("pw_pass by an admins row over Basic",
           call("GET", "system/config", "admin").status_code, 200)
    for weak in ("", "abc"):
        call("PUT", "system/config", "admin", body={"pw_pass": weak})
        expect("pw_pass %r refused" % weak, call("GET", "system/config", "admin").status_code,
               200)
    call("PUT", "system/config", "admin", body={"random": "new-key", "sip_rate": 3})
    settings = open(os.path.join(workdir, "pbx.xml")).read()
    expect("random kept", "new-key" in settings, False)
    # Access entries: IPv6 whole and in brackets, prefixes bounded by the family.
    for ip, mask in (("2001:db8::", "32"), ("10.0.0.0", "24"), ("10.0.0.0", "24"),
                     ("10.9.0.0", "33"), ("2001:db8::1", "129"), ("junk", "8")):
        expect("access %s/%s" % (ip, mask), call("POST", "system/access", "admin",
                                                 body={"ip": ip, "netmask": mask,
                                                       "type": "true"}).text, "true")
    rows = call("GET", "system/access", "admin").json()
    expect("access rows", sorted((r["adr"], r["mask"]) for r in rows),
           [("10.0.0.0", 24), ("[2001:db8::]", 32)])
    ids = ",".join(str(r["id"]) for r in rows)
    expect("access delete", call("DELETE", "system/access/" + ids.replace(",", ",,"),
                                 "admin").text, "true")
    expect("access empty", call("GET", "system/access", "admin").json(), [])
    call("PUT", "system/config", "admin", body={"pw_pass": "Brand-new-91"})
    expect("new password", requests.get(base + "system/config", auth=("admin", "Brand-new-91"),
                                        timeout=30).status_code, 200)
    log = open(os.path.join(workdir, "stderr.txt"), errors="replace").read()
    expect("change logged", "Admininistrator password changed from" in log, True)
    expect("password not logged", "Brand-new-91" in log, False)


def certs():
    for kind, args in (("rsa", ["-newkey", "rsa:2048"]),
                       ("ec", ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"])):
        key, crt = os.path.join(workdir, kind + ".key"), os.path.join(workdir, kind + ".crt")
        subprocess.run(["openssl", "req", "-x509", "-nodes", "-days", "2", "-subj",
                        "/CN=pbx.test", "-keyout", key, "-out", crt] + args, check=True,
                       capture_output=True)
        if kind == "rsa":
            subprocess.run(["openssl", "rsa", "-in", key, "-out", key, "-traditional"],
                           check=True, capture_output=True)
        else:
            subprocess.run(["openssl", "ec", "-in", key, "-out", key], check=True,
                           capture_output=True)
        r = call("POST", "system/certs", "admin", body={"type": kind + "-test",
                                                         "private": open(key).read(),
                                                         "public": open(crt).read()})
        expect(kind + " import", (r.status_code, r.text), (200, "{}"))
        listed = [c for c in call("GET", "system/certs", "admin").json()
                  if c["type"] == kind + "-test"]
        expect(kind + " listed", [c["subject"] for c in listed], ["pbx.test"])
        if not listed:
            continue
        r = call("GET", "system/certs/%d" % listed[0]["id"], "admin")
        p = subprocess.run(["openssl", "x509", "-noout", "-subject"], input=r.content,
                           capture_output=True)
        expect(kind + " fetched", p.stdout.decode().strip().replace(" ", ""), "subject=CN=pbx.test")
        r = call("DELETE", "system/certs/%d" % listed[0]["id"], "admin")
        expect(kind + " deleted", r.text, '"ok"')
        r = call("GET", "system/certs/%d" % listed[0]["id"], "admin")
        expect(kind + " gone", r.status_code, 404)


def status():
    first = call("GET", "system/status", "admin").json()["uptime"]
    deadline = time.time() + 10
    later = first
    while later <= first and time.time() < deadline:
        time.sleep(0.1)
        later = call("GET", "system/status", "admin").json()["uptime"]
    expect("uptime grows", later > first, True)
    for chart in ("performance", "calls", "registrations", "traffic", "mos"):
        r = call("GET", "system/status/%s.bmp" % chart, "admin")
        # The call quality picture exists once calls were measured.
        if chart == "mos" and r.status_code == 404:
            continue
        p = subprocess.run(["file", "-b", "-"], input=r.content, capture_output=True)
        expect(chart + " chart", p.stdout.decode()[:10], "PC bitmap,")
    expect("count", call("GET", "system/cdr/count", "admin").text, extra)
    page = call("GET", "system/cdr/0-2", "admin").json()
    n = int(extra)
    expect("newest two", [row["id"] for row in page], [n, n - 1] if n >= 2 else list(range(n, 0, -1)))
    expect("no hyphen", call("GET", "system/cdr/5", "admin").text, "[]")


def domains():
    r = call("GET", "system/domains/d1.test", "admin")
    tar = os.path.join(workdir, "d1.tar")
    open(tar, "wb").write(r.content)
    p = subprocess.run(["tar", "tf", tar], capture_output=True)
    expect("tar lists the domain file", "domain.xml" in p.stdout.decode().split(), True)
    expect("create", call("POST", "system/domains", "admin", body=["fresh.test"]).text, '"ok"')
    r = call("PUT", "system/domains/fresh.test", "admin", raw=r.content)
    expect("import", r.text, "true")
    info = {d["name"]: d for d in call("GET", "system/domaininfo", "admin").json()}
    expect("accounts imported", info.get("fresh.test", {}).get("extensions"), 1)
    expect("broken import", call("PUT", "system/domains/fresh.test", "admin", raw=b"junk").text,
           "false")
    for caller, seen in (("admin", True), ("sysadmin", False)):
        for by in ("basic", "session"):
            names = [d["name"] for d in call("GET", "system/domains", caller, by).json().values()]
            expect("hidden domain listed for %s (%s)" % (caller, by), "h.test" in names, seen)
            dids = [d["name"] for d in call("GET", "system/did", caller, by).json()["domains"]]
            expect("hidden domain in DID choices for %s" % caller, "h.test" in dids, seen)
    expect("export of the hidden domain by sysadmin",
           call("GET", "system/domains/h.test", "sysadmin").status_code, 404)


def png_of(size):
    from PIL import Image
    buffer = io.BytesIO()
    Image.new("RGB", (4, 4), (200, 10, 10)).save(buffer, "PNG")
    data = buffer.getvalue()
    return data + b"\0" * (size - len(data))


def images():
    data = png_of(524287)
    url = "data:image/png;base64," + base64.b64encode(data).decode()
    r = call("PUT", "domain/d1.test/image/logo/100x100", "admin", raw=url)
    expect("store", r.text, "true")
    r = call("GET", "domain/d1.test/image/logo/100x100.png")
    expect("round trip", r.content == data, True)
    expect("nosniff", r.headers.get("X-Content-Type-Options"), "nosniff")
    expect("type", r.headers.get("Content-Type"), "image/png")
    r2 = call("GET", "domain/d1.test/image/logo/100x100.png",
              headers={"If-Modified-Since": r.headers.get("Last-Modified", "")})
    expect("not modified", r2.status_code, 304)
    big = "data:image/png;base64," + base64.b64encode(png_of(524288)).decode()
    expect("too large", call("PUT", "domain/d1.test/image/logo/100x100", "admin",
                             raw=big).status_code, 404)
    svg = "data:image/svg+xml;base64," + base64.b64encode(b"<svg/>").decode()
    expect("svg", call("PUT", "domain/d1.test/image/logo/50x50", "admin", raw=svg).status_code,
           404)
    r = call("GET", "domain/d1.test/image/logo/100x100.png")
    expect("kept after refusals", r.content == data, True)
    r = call("GET", "domain/d1.test/image/banner/1097x105.gif")
    expect("built-in banner", (r.status_code, r.content[:3] if BANNER == 200 else b""),
           (BANNER, b"GIF" if BANNER == 200 else b""))
    # Music-on-hold file names stay inside the folder.
    row = call("POST", "system/moh", "admin", body={"name": "m", "type": "file",
                                                    "file": "../pbx.xml"}).text
    expect("moh path refused", call("GET", "system/moh", "admin").json()[row]["file"], "")
    call("PUT", "system/moh/" + row, "admin", body={"file": "tune.wav"})
    os.makedirs(os.path.join(workdir, "audio_moh"), exist_ok=True)
    open(os.path.join(workdir, "audio_moh", "tune.wav"), "w").write("x")
    expect("moh delete", call("DELETE", "system/moh/" + row, "admin").text, row)
    expect("moh file removed", os.path.exists(os.path.join(workdir, "audio_moh", "tune.wav")),
           False)
    expect("settings kept", os.path.exists(os.path.join(workdir, "pbx.xml")), True)


def dids():
    add = {"cmd": "add", "did": "+1 (555) 010-0100", "dom": "1", "user": "1",
           "outbound": "true"}
    expect("add", call("PUT", "system/did", "admin", body=add).text, "{}")
    expect("again", call("PUT", "system/did", "admin", body=add).text, "{}")
    listed = [d for d in call("GET", "system/did", "admin").json()["settings"]
              if d["did"] == "+15550100100"]
    expect("one normalised number", [(d["dom"], d["user"], d["ani"]) for d in listed],
           [("1", "1", "+15550100100")])
    other = dict(add, dom="1", user="2", did="+1 555 010 0199")
    expect("account of another domain",
           call("PUT", "system/did", "admin", body=other).status_code, 404)
    expect("domain administrator", call("PUT", "system/did", "dadmin1@d1.test",
                                        body=dict(add, did="+15550100101")).status_code, 403)
    expect("delete as typed", call("PUT", "system/did", "admin",
                                   body={"cmd": "delete", "did": "+1 (555) 010-0100"}).status_code,
           404)
    expect("delete", call("PUT", "system/did", "admin",
                          body={"cmd": "delete", "did": "+15550100100"}).text, "true")
    expect("no cmd", call("PUT", "system/did", "admin", body={}).status_code, 404)


def billing():
    cfg = {"currency": "EUR", "email": "bill@d1.test", "autocharge": True,
           "price": {"ext": "2.5", "parm1": "7"}}
    expect("store", call("POST", "domain/d1.test/billing", "admin", body=cfg).text, "true")
    got = call("GET", "domain/d1.test/billing", "admin").json()
    expect("read back", (got["currency"], got["autocharge"], got["price"]["ext"],
                         got["price"]["parmeter1"], got["item"]["minutes"]),
           ("EUR", "", "2.5", "7", ""))
    expect("post without currency", call("POST", "domain/d1.test/billing", "admin",
                                         body={}).status_code, 404)
    expect("kept", call("GET", "domain/d1.test/billing", "admin").json()["currency"], "EUR")
    expect("test run", call("POST", "domain/d1.test/billing", "admin",
                            body={"test": True}).text, "true")
    expect("delete", call("DELETE", "domain/d1.test/billing", "admin").text, "true")
    expect("gone", call("GET", "domain/d1.test/billing", "admin").text, "false")
    expect("domain administrator", call("GET", "domain/d1.test/billing",
                                        "dadmin1@d1.test", "session").status_code, 403)
    # Over HTTPS the same resources answer.
    r = call("GET", "system/domains", "admin", url=tls_base)
    expect("https", (r.status_code, "d1.test" in r.text), (200, True))


requests.packages.urllib3.disable_warnings()
globals()[check]()
print("ok" if not failures else "\n".join(failures))
