#!/usr/bin/env python3
# Sends one OPTIONS over UDP whose top Via says what the test gives, and
# prints where the answer came: "source", the socket that sent it, or
# "decoy", a socket at the address and port that the Via names, then the
# answer's top Via. Usage: via_sender.py SERVER_PORT VIA DECOY_HOST DECOY_PORT
# where VIA may hold {port}, the sending socket's port.
import select
import socket
import sys
import time

server_port = int(sys.argv[1])
source = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
source.bind(("127.0.0.1", 0))
port = source.getsockname()[1]
via = sys.argv[2].replace("{port}", str(port))
decoy_host = sys.argv[3]
decoy = socket.socket(socket.AF_INET6 if ":" in decoy_host else socket.AF_INET, socket.SOCK_DGRAM)
decoy.bind((decoy_host, int(sys.argv[4])))

request = (
    "OPTIONS sip:pbx@127.0.0.1 SIP/2.0\r\n"
    "Via: " + via + "\r\n"
    "From: <sip:probe@127.0.0.1>;tag=v1\r\n"
    "To: <sip:pbx@127.0.0.1>\r\n"
    "Call-ID: via-" + str(port) + "@127.0.0.1\r\n"
    "CSeq: 1 OPTIONS\r\n"
    "Max-Forwards: 70\r\n"
    "Content-Length: 0\r\n\r\n"
)
end = time.monotonic() + 10
sent = 0
while time.monotonic() < end:
    # Again after a second, should the first datagram be lost.
    if sent < 2:
        source.sendto(request.encode(), ("127.0.0.1", server_port))
        sent += 1
    ready, _, _ = select.select([source, decoy], [], [], 1.0)
    if not ready:
        continue
    which = "source" if ready[0] is source else "decoy"
    answer = ready[0].recv(65536).decode(errors="replace")
    top = next((line for line in answer.split("\r\n") if line.lower().startswith("via:")), "")
    print(which, port, top)
    sys.exit(0)
print("none", port)
