#!/usr/bin/env python3
"""An attacker on the SIP ports, for the daemon's tests; prints one JSON line.

lockout HOST TCP_PORT TLS_PORT CROWD OTHER COUNT
    From CROWD: COUNT idle TCP connections, and COUNT TLS connections that
    send the start of a ClientHello and never finish it. Then from OTHER a
    REGISTER over TCP and one over TLS. Then the seconds until the daemon
    closed the crowd's connections it had kept.
flood HOST PORT SECONDS RATE SOURCE...
    From the sources in turn, RATE REGISTERs a second in all over UDP for
    SECONDS, each with a new Call-ID and no credentials; the answers by code.
"""
import json
import select
import socket
import ssl
import sys
import time


def register(host, port, transport, local, call_id):
    return (
        "REGISTER sip:example.com SIP/2.0\r\n"
        "Via: SIP/2.0/%s %s:%d;branch=z9hG4bK-%x;rport\r\n"
        "From: <sip:201@example.com>;tag=%x\r\n"
        "To: <sip:201@example.com>\r\n"
        "Call-ID: %s\r\n"
        "CSeq: 1 REGISTER\r\n"
        "Contact: <sip:201@%s:%d;transport=%s>\r\n"
        "Max-Forwards: 70\r\n"
        "Content-Length: 0\r\n\r\n"
        % (transport.upper(), local[0], local[1], abs(hash(call_id)), abs(hash(call_id)), call_id,
           local[0], local[1], transport)
    ).encode()


def status_of(data):
    line = data.split(b"\r\n", 1)[0].split()
    return int(line[1]) if len(line) > 1 and line[0] == b"SIP/2.0" else 0


def open_crowd(host, port, crowd, count, first_bytes):
    held = []
    for _ in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind((crowd, 0))
        s.setblocking(False)
        try:
            s.connect((host, port))
        except BlockingIOError:
            pass
        held.append([s, first_bytes, False])
    return held


def closed_by_peer(s):
    try:
        return s.recv(4096, socket.MSG_PEEK) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True


def answer_over(host, port, other, tls):
    s = socket.create_connection((host, port), timeout=10, source_address=(other, 0))
    if tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        s = context.wrap_socket(s)
    local = s.getsockname()
    s.sendall(register(host, port, "tls" if tls else "tcp", local, "probe-%s@%s" % (tls, other)))
    data = b""
    deadline = time.time() + 10
    while b"\r\n\r\n" not in data and time.time() < deadline:
        chunk = s.recv(4096)
        if not chunk:
            break
        data += chunk
    s.close()
    return status_of(data)


def lockout(host, tcp_port, tls_port, crowd, other, count):
    count = int(count)
    started = time.time()
    # A TLS record header announcing a ClientHello whose bytes never come.
    # TCP and TLS in turn, so that the address's share holds some of each.
    crowd_sockets = []
    for _ in range(count):
        crowd_sockets += [("tcp", h) for h in open_crowd(host, int(tcp_port), crowd, 1, b"")]
        crowd_sockets += [("tls", h) for h in
                          open_crowd(host, int(tls_port), crowd, 1, b"\x16\x03\x01\x02\x00\x01")]
    deadline = time.time() + 5
    while time.time() < deadline:
        pending = [h for _, h in crowd_sockets if h[1] and not h[2]]
        for h in pending:
            try:
                h[0].send(h[1])
                h[2] = True
            except (BlockingIOError, OSError):
                pass
        if not pending:
            break
        time.sleep(0.05)
    # The daemon closes what is past an address's share at once.
    time.sleep(2)
    kept = [(kind, h[0]) for kind, h in crowd_sockets if not closed_by_peer(h[0])]
    result = {
        "kept_tcp": sum(1 for kind, _ in kept if kind == "tcp"),
        "kept_tls": sum(1 for kind, _ in kept if kind == "tls"),
        "tcp_answer": answer_over(host, int(tcp_port), other, False),
        "tls_answer": answer_over(host, int(tls_port), other, True),
    }
    closed_after = {"tcp": 0.0, "tls": 0.0}
    open_ones = list(kept)
    deadline = started + 90
    while open_ones and time.time() < deadline:
        select.select([s for _, s in open_ones], [], [], 0.5)
        still = []
        for kind, s in open_ones:
            if closed_by_peer(s):
                closed_after[kind] = max(closed_after[kind], time.time() - started)
            else:
                still.append((kind, s))
        open_ones = still
    result["still_open"] = len(open_ones)
    result["tcp_closed_after"] = round(closed_after["tcp"], 1)
    result["tls_closed_after"] = round(closed_after["tls"], 1)
    print(json.dumps(result), flush=True)


def flood(host, port, seconds, rate, *sources):
    port, seconds, rate = int(port), float(seconds), int(rate)
    count = int(seconds * rate) // len(sources)
    sockets = []
    for source in sources:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((source, 0))
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
        s.setblocking(False)
        sockets.append(s)
    codes = {}
    sent = 0
    started = time.time()
    deadline = started + seconds
    n = 0

    def drain():
        for s in sockets:
            while True:
                try:
                    data = s.recv(65536)
                except (BlockingIOError, OSError):
                    break
                code = str(status_of(data))
                codes[code] = codes.get(code, 0) + 1

    while n < count and time.time() < deadline:
        # Paced: no faster than the rate.
        ahead = started + n * len(sockets) / rate - time.time()
        if ahead > 0:
            time.sleep(ahead)
        for s in sockets:
            local = s.getsockname()
            try:
                s.sendto(register(host, port, "udp", local, "flood-%d-%d@%s" % (n, local[1],
                                                                                 local[0])),
                         (host, port))
                sent += 1
            except (BlockingIOError, OSError):
                pass
        n += 1
        if n % 64 == 0:
            drain()
    end = time.time() + 2
    while time.time() < end:
        drain()
        time.sleep(0.05)
    print(json.dumps({"sent": sent, "seconds": round(time.time() - started, 1), "codes": codes}),
          flush=True)


if __name__ == "__main__":
    {"lockout": lockout, "flood": flood}[sys.argv[1]](*sys.argv[2:])
