# Receives call records over HTTP on 127.0.0.1:PORT and saves each POST as
# OUT/NNNNN-<first path word>.body with its head in .head; answers 200 with
# an empty upload list, or with the list given in OUT/upload.json when that
# file exists.
import os, sys, threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

port, out = int(sys.argv[1]), sys.argv[2]
lock = threading.Lock()
count = [0]

class Handler(BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with lock:
            n = count[0]
            count[0] += 1
        name = os.path.join(out, "%05d-%s" % (n, self.path.strip("/").split("/")[0] or "root"))
        with open(name + ".head", "w") as f:
            f.write(self.requestline + "\n" + str(self.headers))
        with open(name + ".tmp", "wb") as f:
            f.write(body)
        os.rename(name + ".tmp", name + ".body")
        answer = b'{"upload":[]}'
        if os.path.exists(os.path.join(out, "upload.json")):
            answer = open(os.path.join(out, "upload.json"), "rb").read()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def log_message(self, *args):
        pass

ThreadingHTTPServer(("127.0.0.1", port), Handler).serve_forever()
