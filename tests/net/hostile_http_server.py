#!/usr/bin/env python3
# A hostile HTTP server for the HTTP client's tests. It listens on loopback
# on as many ports as its argument asks, prints them on one line, and answers
# each request by its path: cut responses, bad chunk sizes, trickles, slow
# but steady bodies, endless heads and bodies, replies that are no HTTP, and
# large bodies. "/ok" is a
# plain keep-alive answer. It ends when its standard input closes.
import itertools
import os
import socket
import sys
import threading
import time

CHUNKED = b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"


def pattern(n):
    # The bytes i % 251, which the test checks.
    whole = bytes(range(251))
    return (whole * (n // 251 + 1))[:n]


def read_path(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        piece = conn.recv(4096)
        if not piece:
            return None
        data += piece
    return data.split(b" ")[1].decode()


def wait_for_close(conn):
    conn.settimeout(30)
    try:
        while conn.recv(4096):
            pass
    except OSError:
        pass


def trickle(conn, data):
    for byte in data:
        conn.sendall(bytes([byte]))
        time.sleep(0.05)


def answer(conn, path):
    """False when the connection is to be closed after the answer."""
    if path == "/ok":
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
        return True
    if path == "/cut-head":
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Le")
    elif path == "/cut-body":
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + b"x" * 50)
    elif path == "/cut-chunk":
        conn.sendall(CHUNKED + b"10\r\n12345")
    elif path == "/cut-between-chunks":
        conn.sendall(CHUNKED + b"5\r\nhello\r\n")
    elif path == "/interim-then-close":
        conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
    elif path.startswith("/chunk/"):
        conn.sendall(CHUNKED + path[7:].encode() + b"\r\nhello\r\n")
        wait_for_close(conn)
    elif path == "/trickle-body":
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")
        trickle(conn, itertools.repeat(ord("x")))
    elif path == "/trickle-head":
        trickle(conn, itertools.cycle(b"HTTP/1.1 200 OK\r\nX: "))
    elif path == "/endless-head":
        conn.sendall(b"HTTP/1.1 200 OK\r\n")
        line = b"X-Pad: " + b"y" * 1000 + b"\r\n"
        while True:
            conn.sendall(line)
    elif path == "/endless-chunks":
        conn.sendall(CHUNKED)
        chunk = b"1000\r\n" + b"z" * 4096 + b"\r\n"
        while True:
            conn.sendall(chunk * 16)
    elif path == "/large-open":
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 60000000\r\n\r\n" + b"l" * 1000000)
        wait_for_close(conn)
    elif path == "/not-http":
        conn.sendall(b"SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n")
    elif path == "/not-http-open":
        conn.sendall(b"<html>hello</html>\r\n\r\n")
        wait_for_close(conn)
    elif path.startswith("/steady/"):
        # Slow but steady, well above the client's minimum rate: 8 KiB
        # every 100 ms.
        size = int(path[8:])
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % size)
        body = pattern(size)
        for at in range(0, size, 8192):
            conn.sendall(body[at:at + 8192])
            time.sleep(0.1)
        return True
    elif path.startswith("/large/"):
        body = pattern(int(path[7:]))
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
        return True
    elif path.startswith("/large-chunked/"):
        body = pattern(int(path[15:]))
        conn.sendall(CHUNKED)
        for at in range(0, len(body), 65536):
            piece = body[at:at + 65536]
            conn.sendall(b"%x\r\n" % len(piece) + piece + b"\r\n")
        conn.sendall(b"0\r\n\r\n")
        return True
    else:
        conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
        return True
    return False


def serve(conn):
    with conn:
        try:
            while True:
                path = read_path(conn)
                if path is None or not answer(conn, path):
                    return
        except OSError:
            pass


def listen(sock):
    while True:
        conn, _ = sock.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


def main():
    sockets = []
    for _ in range(int(sys.argv[1])):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.bind(("127.0.0.1", 0))
        sock.listen(64)
        sockets.append(sock)
        threading.Thread(target=listen, args=(sock,), daemon=True).start()
    print(" ".join(str(s.getsockname()[1]) for s in sockets), flush=True)
    sys.stdin.read()
    os._exit(0)


main()
