# Stands in for an ActiveSync server in the connector tests (no light
# ActiveSync server is packaged): HTTPS with the test certificate, or plain
# HTTP, Basic credentials checked, the answers the xml2wbxml-encoded files of
# a folder. Each request is written to the log file as one line: method,
# path, the Authorization verdict ("basic-ok", "basic-bad", "none") and the
# protocol version header.
#
# python3 activesync_stub.py PORT CERT|- KEY|- FOLDER LOG USER:PASSWORD OPTIONS
# OPTIONS, comma-separated: fail400=N (the first N FolderSyncs get 400),
# location=URL (the autodiscover GET gets 302 to it), url=URL (the Url of
# the autodiscover answer).
import base64, os, ssl, sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

port, cert, key, folder, log, credentials, options = sys.argv[1:8]
opts = dict(o.split("=", 1) for o in options.split(",") if "=" in o)
state = {"fail400": int(opts.get("fail400", "0"))}

AUTODISCOVER = """<?xml version="1.0" encoding="utf-8"?>
<Autodiscover xmlns="http://schemas.microsoft.com/exchange/autodiscover/responseschema/2006">
<Response xmlns="http://schemas.microsoft.com/exchange/autodiscover/mobilesync/responseschema/2006">
<Culture>en:us</Culture><User><DisplayName>Ann</DisplayName><EMailAddress>ann</EMailAddress></User>
<Action><Settings><Server><Type>MobileSync</Type><Url>%s</Url><Name>%s</Name></Server></Settings></Action>
</Response></Autodiscover>"""


def strings(body):
    """The inline strings of a request body, in order."""
    out, i = [], 4
    while i < len(body):
        if body[i] == 0x03:
            end = body.index(0, i + 1)
            out.append(body[i + 1:end].decode())
            i = end + 1
        elif body[i] == 0x00:
            i += 2
        else:
            i += 1
    return out


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def verdict(self):
        got = self.headers.get("Authorization")
        if got is None:
            return "none"
        want = "Basic " + base64.b64encode(credentials.encode()).decode()
        return "basic-ok" if got == want else "basic-bad"

    def answer(self, code, body=b"", headers=()):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def file(self, name):
        with open(os.path.join(folder, name), "rb") as f:
            return f.read()

    def record(self, verdict):
        with open(log, "a") as f:
            f.write("%s %s %s %s\n" % (self.command, self.path, verdict,
                                       self.headers.get("MS-ASProtocolVersion", "-")))

    def do_GET(self):
        self.record(self.verdict())
        if "location" in opts:
            return self.answer(302, headers=[("Location", opts["location"])])
        self.answer(404)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        verdict = self.verdict()
        self.record(verdict)
        if verdict != "basic-ok":
            return self.answer(401, headers=[("WWW-Authenticate", 'Basic realm="as"')])
        wbxml = [("Content-Type", "application/vnd.ms-sync.wbxml")]
        if "Cmd=FolderSync" in self.path:
            if state["fail400"] > 0:
                state["fail400"] -= 1
                return self.answer(400)
            return self.answer(200, self.file("foldersync.wbxml"), wbxml)
        if "Cmd=Sync" in self.path:
            key, collection = strings(body)[:2]
            name = {("0", "12"): "first_sync.wbxml", ("k1", "12"): "contacts_page1.wbxml",
                    ("k2", "12"): "contacts_page2.wbxml", ("0", "14"): "first_sync_calendar.wbxml",
                    ("c1", "14"): "calendar_page.wbxml"}.get((key, collection))
            if name is None:
                return self.answer(500)
            return self.answer(200, self.file(name), wbxml)
        if b"<EMailAddress>" in body:
            url = opts.get("url", "")
            return self.answer(200, (AUTODISCOVER % (url, url)).encode(),
                               [("Content-Type", "text/xml")])
        self.answer(404)


server = ThreadingHTTPServer(("127.0.0.1", int(port)), Handler)
if cert != "-":
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
print("ready", flush=True)
server.serve_forever()
