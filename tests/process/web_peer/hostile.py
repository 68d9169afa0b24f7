#!/usr/bin/env python3
"""Hostile and unusual requests against a running daemon over plain sockets.
Each case prints one line "name: result"; the test compares the lines.

    hostile.py CASE PORT
"""
import base64
import socket
import sys
import time

HOST = "127.0.0.1"


def connect(port, source="127.0.0.1"):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind((source, 0))
    s.settimeout(30)
    s.connect((HOST, port))
    return s


def read_answer(s, until=b"\r\n\r\n"):
    data = b""
    while until not in data:
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":")[1])
    while len(body) < length:
        chunk = s.recv(65536)
        if not chunk:
            break
        body += chunk
    return head.decode("latin-1"), body[:length], body[length:]


def status(head):
    return head.split("\r\n")[0]


def header(head, name):
    for line in head.split("\r\n")[1:]:
        key, _, value = line.partition(":")
        if key.lower() == name.lower():
            return value.strip()
    return ""


def closed_within(s, seconds):
    s.settimeout(seconds)
    try:
        return s.recv(1) == b""
    except socket.timeout:
        return False
    except ConnectionResetError:
        return True


def pipelining(port):
    s = connect(port)
    s.sendall(b"GET /robots.txt HTTP/1.1\r\nHost: a\r\n\r\nGET /css/korvane.css HTTP/1.1\r\nHost: a\r\n\r\n")
    first, body1, rest = read_answer(s)
    data = rest
    while b"Korvane web pages" not in data:
        data += s.recv(65536)
    print("pipelining:", status(first), b"Disallow" in body1, b"text/css" in data)


def slow_head(port):
    s = connect(port)
    s.sendall(b"GET / HTTP/1.1\r\nHost: a\r\n")
    start = time.time()
    # Trickled bytes do not keep an incomplete head alive past web_timeout.
    closed = False
    while time.time() - start < 20:
        try:
            s.sendall(b"X: y\r\n")
        except OSError:
            closed = True
            break
        if closed_within(s, 0.5):
            closed = True
            break
    print("slow_head:", closed, int(time.time() - start) < 10)


def oversize(port):
    s = connect(port)
    s.sendall(b"GET / HTTP/1.1\r\nX: " + b"a" * 70000 + b"\r\n\r\n")
    head, _, _ = read_answer(s)
    t = connect(port)
    t.sendall(b"POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 5000000\r\n\r\n")
    head2, _, _ = read_answer(t)
    print("oversize:", status(head), "|", status(head2))


def dotdot(port):
    answers = []
    for path in ("/tftp/../pbx.xml", "/tftp/link.cfg", "/css/../../pbx.xml", "/images/../pbx.xml"):
        s = connect(port)
        s.sendall(("GET %s HTTP/1.1\r\nHost: a\r\n\r\n" % path).encode())
        head, body, _ = read_answer(s)
        answers.append(b"pbx-config" not in body and b"root:" not in body)
    print("dotdot:", all(answers))


def crlf_reg_link(port):
    s = connect(port)
    form = "login=true&login_account=admin&login_password=adminpw&reg_link=x.htm%0d%0aSet-Cookie:+evil%3d1"
    s.sendall(("POST / HTTP/1.1\r\nHost: a\r\nContent-Type: application/x-www-form-urlencoded\r\n"
               "Content-Length: %d\r\n\r\n%s" % (len(form), form)).encode())
    head, _, _ = read_answer(s)
    print("crlf_reg_link:", status(head), header(head, "Location"), "evil" not in head)


def soap_localhost(port):
    s = connect(port, "127.0.0.2")
    auth = base64.b64encode(b"localhost").decode()
    body = "<x/>"
    s.sendall(("POST /soap HTTP/1.1\r\nHost: a\r\nContent-Type: text/xml\r\nAuthorization: Basic %s\r\n"
               "Content-Length: %d\r\n\r\n%s" % (auth, len(body), body)).encode())
    head, _, _ = read_answer(s)
    t = connect(port, "127.0.0.1")
    t.sendall(("POST /soap HTTP/1.1\r\nHost: a\r\nContent-Type: text/xml\r\n"
               "Content-Length: %d\r\n\r\n%s" % (len(body), body)).encode())
    head2, _, _ = read_answer(t)
    print("soap_localhost:", status(head), "|", status(head2))


def login_flood(port):
    # Three refused logins in parallel from one source, each held 5 s; then
    # the source is refused at once.
    source = "127.0.0.3"
    form = "login=true&login_account=40&login_password=wrong"
    request = ("POST / HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/x-www-form-urlencoded\r\n"
               "Content-Length: %d\r\n\r\n%s" % (len(form), form)).encode()
    sockets = [connect(port, source) for _ in range(3)]
    for s in sockets:
        s.sendall(request)
    statuses = [status(read_answer(s)[0]) for s in sockets]
    s = connect(port, source)
    refused = closed_within(s, 5)
    other = connect(port, "127.0.0.4")
    other.sendall(b"GET /robots.txt HTTP/1.1\r\nHost: a\r\n\r\n")
    print("login_flood:", statuses == ["HTTP/1.1 200 Ok"] * 3, refused,
          status(read_answer(other)[0]))


def half_hello(port):
    # The first bytes of a ClientHello, and nothing more (on the HTTPS port):
    # the handshake's bound ends the connection, well before the idle time.
    s = connect(port)
    s.sendall(b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03")
    start = time.time()
    closed = closed_within(s, 30)
    elapsed = time.time() - start
    print("half_hello:", closed, 8 <= elapsed <= 20, "(%.1f s)" % elapsed)


def close_after_answer(port):
    # Clients that read to the end: Connection: close and HTTP/1.0.
    results = []
    for request in (b"GET /robots.txt HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n",
                    b"GET /robots.txt HTTP/1.0\r\n\r\n"):
        s = connect(port)
        s.sendall(request)
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
        results.append(data.startswith(b"HTTP/1.") and b"Disallow" in data)
    print("close_after_answer:", results == [True, True])


if __name__ == "__main__":
    globals()[sys.argv[1]](int(sys.argv[2]))
