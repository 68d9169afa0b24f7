"""Websocket checks against the daemon: raw frames through python3-websocket,
the server's frames of that table read back from the wire by tshark, the
handshake through python3-websockets (strict), keep-alive and chat.
Prints "ok" when everything held, else what failed.

usage: websocket_peer.py CHECK HTTP_PORT HTTPS_PORT DIR
"""
import asyncio
import json
import os
import socket
import ssl
import struct
import subprocess
import sys
import time

import requests
import websocket
import websockets

check, http_port, https_port, workdir = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
failures = []


def expect(what, got, wanted):
    if got != wanted:
        failures.append("%s: got %r, wanted %r" % (what, got, wanted))


def login(name, password):
    r = requests.put("http://127.0.0.1:%s/rest/system/session" % http_port, timeout=30,
                     data=json.dumps({"name": "auth", "value": "%s %s" % (name, password)}))
    return r.json()


def connect(session=None, secure=False, timeout=10):
    url = ("wss://127.0.0.1:%s/ws" if secure else "ws://127.0.0.1:%s/ws") % (
        https_port if secure else http_port)
    options = {"sslopt": {"cert_reqs": ssl.CERT_NONE}} if secure else {}
    cookie = "session=" + session if session else None
    ws = websocket.create_connection(url, timeout=timeout, cookie=cookie, **options)
    return ws


def frame(opcode, payload, fin=True, mask=True, length=None):
    """A client frame; length forces the 64-bit length field."""
    head = bytes([(0x80 if fin else 0) | opcode])
    n = len(payload) if length is None else length
    bit = 0x80 if mask else 0
    if length is not None:
        head += bytes([bit | 127]) + struct.pack(">Q", n)
    elif n <= 125:
        head += bytes([bit | n])
    elif n <= 65535:
        head += bytes([bit | 126]) + struct.pack(">H", n)
    else:
        head += bytes([bit | 127]) + struct.pack(">Q", n)
    if not mask:
        return head + payload
    key = os.urandom(4)
    return head + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


def read_frame(ws):
    """The next frame the server sent, its opcode and payload, checked to be
    final and unmasked as a server's frames are; the user-state pushes that
    every login's connection gets are passed over."""
    while True:
        f = ws.recv_frame()
        if f.mask:
            failures.append("server frame masked")
        if not f.fin:
            failures.append("server frame without FIN")
        if f.opcode == 1 and b'"action":"user-state"' in f.data:
            continue
        return f.opcode, f.data


def unknown_action(text):
    return {"action": "no-such-action", "t": text}


def closed_with(ws, code, what):
    opcode, data = read_frame(ws)
    expect(what + ": close frame", opcode, 8)
    expect(what + ": status", struct.unpack(">H", data[:2])[0] if len(data) >= 2 else None, code)
    # Then the server ends the connection.
    try:
        rest = ws.sock.recv(100)
    except (ConnectionError, socket.timeout, ssl.SSLError, OSError):
        rest = b""
    expect(what + ": connection ended", rest, b"")


def framing(secure):
    sid = login("40@d1.test", "User-pass-1")
    chat = json.dumps({"action": "chat", "src": "40", "dest": "40", "message": "hi"}).encode()
    answer = {"action": "chat", "dest": "40", "message": "hi"}

    def echoed(ws, what):
        opcode, data = read_frame(ws)
        expect(what + ": opcode", opcode, 1)
        try:
            expect(what + ": chat echo", json.loads(data), answer)
        except ValueError:
            failures.append("%s: not JSON: %r" % (what, data))

    ws = connect(sid, secure)
    # A text frame split over three writes: one byte, the rest of the head,
    # the payload.
    f = frame(1, chat)
    for piece in (f[:1], f[1:6], f[6:]):
        ws.sock.send(piece)
        time.sleep(0.05)
    echoed(ws, "split over three writes")
    # Two frames in one write, answered in order.
    ws.sock.send(frame(1, chat) + frame(9, b"abc"))
    echoed(ws, "two frames: first")
    expect("two frames: pong", read_frame(ws), (10, b"abc"))
    # A masked ping "abc" gets an unmasked pong "abc".
    ws.sock.send(frame(9, b"abc"))
    expect("ping abc", read_frame(ws), (10, b"abc"))
    # A 64-bit length field for 5 bytes.
    ws.sock.send(frame(9, b"12345", length=5))
    expect("64-bit length", read_frame(ws), (10, b"12345"))
    # A message in three fragments with a ping between them.
    ws.sock.send(frame(1, chat[:10], fin=False) + frame(0, chat[10:20], fin=False) +
                 frame(9, b"x") + frame(0, chat[20:]))
    expect("ping inside a fragmented message", read_frame(ws), (10, b"x"))
    echoed(ws, "fragmented text")
    # Ids sent as numbers, unknown actions and the null pre-check answer
    # nothing: the next answer is the pong.
    ws.sock.send(frame(1, json.dumps({"action": "hold-call", "id": 5}).encode()) +
                 frame(1, b'{"action":"chat","src":null}') +
                 frame(1, json.dumps(unknown_action("x")).encode()) + frame(1, b"not json") +
                 frame(9, b"after"))
    expect("nothing answered before the pong", read_frame(ws), (10, b"after"))
    # A payload of 126 bytes and one over 64 KiB come back whole.
    for size in (126, 70000):
        body = json.dumps({"action": "chat", "src": "40", "dest": "40",
                           "message": "m" * size}).encode()
        ws.sock.send(frame(1, body))
        opcode, data = read_frame(ws)
        expect("echo of %d bytes" % size, len(json.loads(data)["message"]), size)
    # A close frame is answered with the same code and the connection ends.
    ws.sock.send(frame(8, struct.pack(">H", 1000)))
    closed_with(ws, 1000, "close")
    ws.close()

    cases = [
        ("over-cap length", frame(1, b"", length=1048577), 1009),
        ("64-bit length with its high bits set", frame(1, b"", length=1 << 40), 1009),
        ("unmasked frame", frame(1, chat, mask=False), 1002),
        ("fragmented message over the cap",
         frame(1, b"a" * 600000, fin=False) + frame(0, b"a" * 600000), 1009),
        ("continuation without a message", frame(0, b"abc"), 1002),
        ("fragmented ping", frame(9, b"abc", fin=False), 1002),
    ]
    for what, data, code in cases:
        ws = connect(sid, secure)
        ws.sock.sendall(data)
        closed_with(ws, code, what)
        ws.close()


def captured(secure=False):
    """The framing table again while tshark reads the server's frames off
    the loopback interface: each is final and unmasked, the lengths take
    the 7-bit, 16-bit and 64-bit forms, pings get pongs of their payload and
    each close carries its status code."""
    fields = ("websocket.fin", "websocket.mask", "websocket.opcode", "websocket.payload_length",
              "websocket.payload_length_ext_16", "websocket.payload_length_ext_64",
              "websocket.payload.close.status_code", "websocket.payload.pong")
    output = os.path.join(workdir, "frames.txt")
    # Both directions are captured: the upgrade request tells tshark that
    # the stream carries websocket frames. The 64-bit length frames are
    # large: a 64 MB capture buffer keeps a busy machine from dropping them.
    command = ["tshark", "-i", "lo", "-n", "-l", "-B", "64", "-f", "tcp port %s" % http_port, "-d",
               "tcp.port==%s,http" % http_port, "-Y", "websocket && tcp.srcport==%s" % http_port,
               "-T", "fields"]
    for f in fields:
        command += ["-e", f]
    with open(output, "w") as out:
        tshark = subprocess.Popen(command, stdout=out, stderr=subprocess.DEVNULL)
    sid = login("40@d1.test", "User-pass-1")

    def probe(name):
        # A pong that tshark has written shows that it reads the wire and
        # that every frame before it is in the file. Each try on a new
        # connection: tshark knows a stream for websocket by its upgrade.
        wanted = name.encode().hex()
        for _ in range(600):
            ws = connect(sid)
            ws.ping(name)
            read_frame(ws)
            ws.close(status=1001)
            if wanted in open(output).read():
                return True
            time.sleep(0.05)
        failures.append("tshark did not show the pong " + name)
        return False

    try:
        if not probe("start"):
            return
        framing(secure)
        probe("end")
    finally:
        tshark.terminate()
        tshark.wait()
    frames = []
    for line in open(output):
        columns = line.rstrip("\n").split("\t")
        columns += [""] * (len(fields) - len(columns))
        values = [c.split(",") for c in columns]
        for i in range(len(values[2])):
            frames.append({f: (values[k][i] if i < len(values[k]) else "")
                           for k, f in enumerate(fields)})

    def true(value):
        return value in ("1", "True", "true")

    expect("server frames final", [f for f in frames if not true(f["websocket.fin"])], [])
    expect("server frames unmasked", [f for f in frames if true(f["websocket.mask"])], [])
    pongs = [bytes.fromhex(f["websocket.payload.pong"].replace(":", "")).decode()
             for f in frames if f["websocket.opcode"] == "10"]
    expect("pongs", [p for p in pongs if p not in ("start", "end")],
           ["abc", "abc", "12345", "x", "after"])
    # The probes' connections close with 1001.
    codes = [int(f["websocket.payload.close.status_code"]) for f in frames
             if f["websocket.opcode"] == "8"]
    codes = [c for c in codes if c != 1001]
    expect("close codes", codes, [1000, 1009, 1009, 1002, 1009, 1002, 1002])
    lengths = [(f["websocket.payload_length"], f["websocket.payload_length_ext_16"],
                f["websocket.payload_length_ext_64"]) for f in frames
               if f["websocket.opcode"] == "1"]
    expect("a 16-bit length", any(l[0] == "126" and int(l[1] or 0) > 125 for l in lengths), True)
    expect("a 64-bit length", any(l[0] == "127" and int(l[2] or 0) > 65535 for l in lengths),
           True)


async def strict_handshake():
    # python3-websockets checks Sec-WebSocket-Accept and refuses masked or
    # malformed server frames.
    sid = login("40@d1.test", "User-pass-1")
    async with websockets.connect("ws://127.0.0.1:%s/ws" % http_port,
                                  extra_headers={"Cookie": "session=" + sid}) as ws:
        await ws.send(json.dumps({"action": "chat", "src": "40", "dest": "40", "message": "x"}))
        while True:
            got = json.loads(await asyncio.wait_for(ws.recv(), 10))
            if got.get("action") != "user-state":
                break
        expect("strict client: chat", got.get("message"), "x")
        # get-users answers with the domain's state: every list is present,
        # empty ones too, and the whole is JSON.
        await ws.send(json.dumps({"action": "get-users"}))
        while True:
            got = json.loads(await asyncio.wait_for(ws.recv(), 10))
            if got.get("action") == "domain-state":
                break
        for key in ("messages", "calls", "accounts"):
            expect("domain-state " + key, type(got.get(key)), list)
        expect("domain-state messages", got.get("messages"), [])
        pong = await ws.ping(b"p")
        await asyncio.wait_for(pong, 10)


def chat_rules():
    sid1 = login("40@d1.test", "User-pass-1")
    sid2 = login("50@d2.test", "User-pass-2")
    a = connect(sid1, timeout=3)
    b = connect(sid2, timeout=3)
    # A "src" that is not the sender's own account, and a user of another
    # domain, reach nobody.
    a.send(json.dumps({"action": "chat", "src": "50", "dest": "50", "message": "forged"}))
    a.send(json.dumps({"action": "chat", "src": "40", "dest": "50", "message": "other"}))
    a.ping(b"done")
    expect("chat rules: only the pong", read_frame(a), (10, b"done"))
    b.ping(b"b")
    expect("other domain got nothing", read_frame(b), (10, b"b"))
    # get-calls answers with the call list of the domain.
    a.send(json.dumps({"action": "get-calls"}))
    opcode, data = read_frame(a)
    expect("get-calls", json.loads(data).get("action"), "call-state")
    a.close()
    b.close()


def keep_alive():
    # web_timeout is 4: pings every 2 s from the start; the session client
    # outlives several idle periods, a silent client without a session goes.
    sid = login("40@d1.test", "User-pass-1")
    ws = connect(sid, timeout=6)
    anonymous = connect(None, timeout=12)
    start = time.time()
    pings = []
    while time.time() - start < 10:
        opcode, data = read_frame(ws)
        if opcode == 9:
            pings.append(time.time() - start)
            ws.pong(data)
    expect("pings in 10 s", len(pings) >= 4, True)
    expect("first ping within 3 s", bool(pings) and pings[0] < 3, True)
    try:
        anonymous.sock.settimeout(2)
        left = anonymous.sock.recv(10)
    except (ConnectionError, OSError):
        left = b""
    expect("silent client without a session closed", left, b"")
    ws.send(json.dumps({"action": "chat", "src": "40", "dest": "40", "message": "still"}))
    while True:
        opcode, data = read_frame(ws)
        if opcode == 1:
            break
    expect("session client still served", json.loads(data)["message"], "still")
    ws.close()


if check == "framing":
    framing(False)
elif check == "framing-tls":
    framing(True)
elif check == "capture":
    captured()
elif check == "strict":
    asyncio.run(strict_handshake())
elif check == "chat":
    chat_rules()
elif check == "keep-alive":
    keep_alive()
print("ok" if not failures else "\n".join(failures))
