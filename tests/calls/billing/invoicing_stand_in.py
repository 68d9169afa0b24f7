# A stand-in for the online invoicing service's XML interface on
# 127.0.0.1:PORT. Every request is appended to LOG as one JSON line (method,
# path, Authorization, the request's method attribute, body); the answers:
#   client.list    no clients in mode "new", clients 11 and 12 otherwise
#   client.create  client_id 21, or client_id 0 in mode "nocreate"
#   invoice.create invoice_id 77, or status 500 in mode "error"
#   usage: invoicing_stand_in.py PORT LOG MODE
import json, re, sys
from http.server import BaseHTTPRequestHandler, HTTPServer

port, log, mode = int(sys.argv[1]), sys.argv[2], sys.argv[3]

def answer_for(method):
    if method == "client.list":
        if mode == "new":
            return 200, "<response status=\"ok\"><clients page=\"1\"/></response>"
        return 200, ("<?xml version=\"1.0\"?>\n<!-- two -->\n<response status=\"ok\"><clients>"
                     "<client><client_id>11</client_id><email>a@x</email></client>"
                     "<client><client_id>12</client_id></client></clients></response>")
    if method == "client.create":
        return 200, "<response><client_id>%d</client_id></response>" % (0 if mode == "nocreate" else 21)
    if method == "invoice.create":
        if mode == "error":
            return 500, "<response status=\"fail\"><error>down</error></response>"
        return 200, "<response status=\"ok\"><invoice_id>77</invoice_id></response>"
    return 400, "<response status=\"fail\"/>"

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0)).decode("utf-8", "replace")
        found = re.search(r'<request method="([^"]*)"', body)
        method = found.group(1) if found else ""
        with open(log, "a") as f:
            f.write(json.dumps({"method": self.command, "path": self.path,
                                "authorization": self.headers.get("Authorization", ""),
                                "call": method, "body": body}) + "\n")
        code, text = answer_for(method)
        reply = text.encode()
        self.send_response(code)
        self.send_header("Content-Type", "application/xml")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

server = HTTPServer(("127.0.0.1", port), Handler)
print("ready", flush=True)
server.serve_forever()
