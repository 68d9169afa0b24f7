# A stand-in redirection service for the tests: XML-RPC over TLS with
# Basic credentials checked. Arguments: port (0: one the system chooses),
# calls file, certificate, key, "user:password", and optionally how many
# addServer calls get a fault first. The port it listens on is written to
# the calls file's name with ".port" added once it listens. Each call is one line of the calls file: the method and its
# parameters, tab-separated, a list as its items joined by commas; a
# request without the right credentials is the line "401".
import base64, os, ssl, sys
from xmlrpc.server import SimpleXMLRPCServer, SimpleXMLRPCRequestHandler
from xmlrpc.client import Fault
port, calls, cert, key, user = sys.argv[1:6]
faults = [int(sys.argv[6]) if len(sys.argv) > 6 else 0]
expected = "Basic " + base64.b64encode(user.encode()).decode()
def record(line):
    with open(calls, "a") as f:
        f.write(line + "\n")
class Handler(SimpleXMLRPCRequestHandler):
    rpc_paths = ("/xmlrpc", "/rps/xmlrpc.php")
    def log_message(self, *args):
        pass
    def do_POST(self):
        if self.headers.get("Authorization") != expected:
            record("401")
            self.send_response(401)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        SimpleXMLRPCRequestHandler.do_POST(self)
class Service:
    def _dispatch(self, method, params):
        text = [",".join(p) if isinstance(p, list) else str(p) for p in params]
        record("\t".join([method] + text))
        if method == "redirect.addServer" and faults[0] > 0:
            faults[0] -= 1
            raise Fault(1, "server refused")
        return True
server = SimpleXMLRPCServer(("127.0.0.1", int(port)), Handler, logRequests=False,
                            allow_none=True)
server.register_instance(Service())
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(calls + ".port.tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(calls + ".port.tmp", calls + ".port")
server.serve_forever()
