# A CRM service for the connector's tests, over HTTPS: the SOAP login
# (read with ElementTree), the contact query (read with parse_qs) and the
# task creation. Each request is written to the log file as one JSON line.
# Arguments: port certificate key log-file
import json
import ssl
import sys
import threading
import xml.etree.ElementTree as ET
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

port, cert, key, log_path = sys.argv[1:5]
lock = threading.Lock()


def log(entry):
    with lock, open(log_path, "a") as f:
        f.write(json.dumps(entry) + "\n")


def local(tag):
    return tag.rsplit("}", 1)[-1]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, content_type, text):
        data = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        if self.path == "/services/Soap/u/34.0":
            fields = {local(e.tag): e.text for e in ET.fromstring(body).iter()}
            log({"kind": "login", "username": fields.get("username"),
                 "password": fields.get("password"), "action": self.headers.get("SOAPAction")})
            answer = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope "
                      "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>"
                      "<loginResponse><result><sessionId>SESSION-1</sessionId>"
                      "<serverUrl>https://127.0.0.1:%s/services/Soap/u/34.0/00D</serverUrl>"
                      "</result></loginResponse></soapenv:Body></soapenv:Envelope>" % port)
            return self.reply(200, "text/xml", answer)
        if self.path == "/services/data/v34.0/sobjects/Task":
            log({"kind": "task", "task": json.loads(body),
                 "auth": self.headers.get("Authorization")})
            return self.reply(201, "application/json", "{\"id\":\"00T1\",\"success\":true}")
        self.reply(404, "text/plain", "")

    def do_GET(self):
        url = urlparse(self.path)
        query = parse_qs(url.query).get("q", [""])[0]
        log({"kind": "query", "path": url.path, "q": query,
             "auth": self.headers.get("Authorization")})
        number = query.split("'")[1] if "'" in query else ""
        records = [{"Name": "Caller " + number, "Id": "003-" + number, "AccountId": "001-" + number}]
        self.reply(200, "application/json", json.dumps({"totalSize": 1, "records": records}))


context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
httpd = ThreadingHTTPServer(("127.0.0.1", int(port)), Handler)
httpd.socket = context.wrap_socket(httpd.socket, server_side=True)
print("ready", flush=True)
httpd.serve_forever()
