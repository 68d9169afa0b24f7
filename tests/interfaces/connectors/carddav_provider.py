# A contacts provider for the CardDAV tests: an OAuth2 token endpoint
# (python3-oauthlib) and, behind a Bearer check, a radicale address book,
# over HTTPS. Every request is written to the log file as
# "<seconds> <method> <path> <grant type>".
# radicale runs as a child with the configuration given, and goes with it.
# Arguments: port certificate key log-file radicale-port expires-in
# radicale-configuration
import http.client
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs

from oauthlib.oauth2 import RequestValidator, WebApplicationServer

port, cert, key, log_path, radicale_port, expires_in, radicale_config = sys.argv[1:8]
CLIENT_ID = "1234567890123-abcdefghijklmnopqrstuvwxyz012345.apps.test"
CLIENT_SECRET = "Secret<&Value0123456789a"
SCOPE = "https://127.0.0.1:%s/auth/carddav" % port
CODE = "4/code+with&odd=chars"
REDIRECT = "urn:ietf:wg:oauth:2.0:oob"

lock = threading.Lock()
issued = {"access": set(), "refresh": set()}
counter = [0]


class Client:
    client_id = CLIENT_ID


class Validator(RequestValidator):
    def client_authentication_required(self, request, *args, **kwargs):
        return True

    def authenticate_client(self, request, *args, **kwargs):
        if request.client_id == CLIENT_ID and request.client_secret == CLIENT_SECRET:
            request.client = Client()
            return True
        return False

    def validate_code(self, client_id, code, client, request, *args, **kwargs):
        request.scopes = [SCOPE]
        request.user = "ann"
        return code == CODE and request.scope == SCOPE

    def confirm_redirect_uri(self, client_id, code, redirect_uri, client, request, *a, **k):
        return redirect_uri == REDIRECT

    def validate_grant_type(self, client_id, grant_type, client, request, *args, **kwargs):
        return grant_type in ("authorization_code", "refresh_token")

    def validate_refresh_token(self, refresh_token, client, request, *args, **kwargs):
        request.user = "ann"
        with lock:
            return refresh_token in issued["refresh"]

    def get_original_scopes(self, refresh_token, request, *args, **kwargs):
        return [SCOPE]

    def save_bearer_token(self, token, request, *args, **kwargs):
        with lock:
            issued["access"].add(token["access_token"])
            if "refresh_token" in token:
                issued["refresh"].add(token["refresh_token"])

    def invalidate_authorization_code(self, client_id, code, request, *args, **kwargs):
        pass


def generate(request, refresh_token=False):
    with lock:
        counter[0] += 1
        return "%s-%d" % ("RT" if refresh_token else "AT", counter[0])


server_core = WebApplicationServer(Validator(), token_expires_in=int(expires_in),
                                   token_generator=generate)


def log(method, path, grant=""):
    with lock, open(log_path, "a") as f:
        f.write("%.3f %s %s %s\n" % (time.monotonic(), method, path, grant))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, headers, body):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        for name, value in headers.items():
            if name.lower() not in ("content-length", "transfer-encoding", "connection"):
                self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def handle_any(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        if self.path == "/o/oauth2/token" and self.command == "POST":
            grant = parse_qs(body.decode()).get("grant_type", [""])[0]
            log(self.command, self.path, grant)
            headers, answer, status = server_core.create_token_response(
                "https://127.0.0.1:%s/o/oauth2/token" % port, "POST", body.decode(),
                {"Content-Type": self.headers.get("Content-Type", "")})
            return self.reply(status, headers, answer)
        log(self.command, self.path, self.headers.get("Depth", "-"))
        bearer = self.headers.get("Authorization", "")
        with lock:
            known = bearer.startswith("Bearer ") and bearer[7:] in issued["access"]
        if not known:
            return self.reply(401, {}, "")
        upstream = http.client.HTTPConnection("127.0.0.1", int(radicale_port), timeout=10)
        forwarded = {name: self.headers[name] for name in ("Content-Type", "Depth")
                     if self.headers.get(name)}
        upstream.request(self.command, self.path, body, forwarded)
        answer = upstream.getresponse()
        self.reply(answer.status, dict(answer.getheaders()), answer.read())

    do_POST = do_GET = do_PROPFIND = do_REPORT = handle_any


radicale = subprocess.Popen(["/usr/bin/radicale", "--config", radicale_config],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def stop(*args):
    radicale.terminate()
    radicale.wait()
    sys.exit(0)


signal.signal(signal.SIGTERM, stop)
# Ready once radicale accepts connections.
deadline = time.monotonic() + 20
while time.monotonic() < deadline:
    try:
        socket.create_connection(("127.0.0.1", int(radicale_port)), timeout=1).close()
        break
    except OSError:
        if radicale.poll() is not None:
            sys.exit("radicale ended")
        time.sleep(0.05)

context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
httpd = ThreadingHTTPServer(("127.0.0.1", int(port)), Handler)
httpd.socket = context.wrap_socket(httpd.socket, server_side=True)
print("ready", flush=True)
httpd.serve_forever()
