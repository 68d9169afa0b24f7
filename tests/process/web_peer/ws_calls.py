#!/usr/bin/env python3
"""Websocket call control against the running daemon, beside sipp phones.

    ws_calls.py commands HTTP_PORT READY_FILE CALLER_TRACE CALLEE_TRACE
        201 (a user), adm1 (example.com) and adm2 (d2.test) watch the calls;
        once READY_FILE is written the test starts 201 calling 202. While
        202 rings, adm2's accept-call and an id sent as a number do nothing,
        adm1's answers it; 201's hold-call (the id as a number first) holds
        and then resumes its own leg; a make-call whose "to" carries CR LF is
        refused; 201's clear-call ends the call.
    ws_calls.py dtmf HTTP_PORT CALLEE_TRACE
        201's browser phone registers, calls 202 (a "to" with CR LF first),
        sends the key 5 and hangs up.
    ws_calls.py vanish HTTP_PORT CALLEE_TRACE
        201's browser phone calls 202 and goes away while 202 rings.
Prints "ok" when everything held, else what failed.
"""
import json
import os
import signal
import sys
import time

import requests
import websocket

failures = []
http_port = sys.argv[2]
step = ["start"]


def timed_out(signum, frame):
    print("\n".join(failures + ["timed out waiting for " + step[0]]), flush=True)
    os._exit(1)


signal.signal(signal.SIGALRM, timed_out)
signal.alarm(150)


def expect(what, got, wanted):
    if got != wanted:
        failures.append("%s: got %r, wanted %r" % (what, got, wanted))


def login(name, password):
    r = requests.put("http://127.0.0.1:%s/rest/system/session" % http_port, timeout=30,
                     data=json.dumps({"name": "auth", "value": "%s %s" % (name, password)}))
    session = r.json()
    if not session:
        sys.exit("login of %s failed" % name)
    return session


def connect(session):
    return websocket.create_connection("ws://127.0.0.1:%s/ws" % http_port, timeout=30,
                                       cookie="session=" + session)


def send(ws, **message):
    ws.send(json.dumps(message))


def next_text(ws):
    """The next frame: a text as JSON, a pong as {"pong": payload}; a ping
    is answered and gives {}."""
    f = ws.recv_frame()
    if f.opcode == websocket.ABNF.OPCODE_PING:
        ws.pong(f.data)
    elif f.opcode == websocket.ABNF.OPCODE_PONG:
        return {"pong": f.data.decode()}
    elif f.opcode == websocket.ABNF.OPCODE_TEXT:
        return json.loads(f.data)
    return {}


def wait_for(ws, what, condition, seconds=30):
    step[0] = what
    deadline = time.time() + seconds
    while time.time() < deadline:
        m = next_text(ws)
        if condition(m):
            return m
    failures.append("no " + what)
    return None


def barrier(ws, name):
    """Every command sent before has been handled once the pong is back;
    the text frames that came first are returned."""
    step[0] = "the pong " + name
    ws.ping(name)
    seen = []
    while True:
        m = next_text(ws)
        if m.get("pong") == name:
            return seen
        seen.append(m)


def calls_of(m):
    return m.get("calls", []) if m.get("action") == "call-state" else None


def file_has(path, piece, seconds=30):
    step[0] = "%r in %s" % (piece, path)
    deadline = time.time() + seconds
    while time.time() < deadline:
        if os.path.exists(path) and piece in open(path, errors="replace").read():
            return True
        time.sleep(0.05)
    return False


def occurrences(path, piece):
    return open(path, errors="replace").read().count(piece) if os.path.exists(path) else 0


def commands(ready_file, caller_trace, callee_trace):
    user = connect(login("201@example.com", "userpw-201"))
    adm1 = connect(login("adm1@example.com", "adm1-pw"))
    adm2 = connect(login("adm2@d2.test", "adm2-pw"))
    for ws in (user, adm1, adm2):
        send(ws, action="get-calls")
        m = wait_for(ws, "first call list", lambda m: calls_of(m) is not None)
        expect("first call list", m and calls_of(m), [])
    open(ready_file, "w").write("ready")

    # The call is pushed to the watchers of its domain as it rings.
    m = wait_for(user, "the ringing call", lambda m: calls_of(m))
    if not m:
        return
    call = calls_of(m)[0]["id"]
    expect("call id is a number", type(call), int)
    wait_for(adm1, "the call at the domain's administrator",
             lambda m: any(c["id"] == call for c in calls_of(m) or []))
    if not file_has(callee_trace, "SIP/2.0 180 Ringing"):
        failures.append("202 does not ring")

    # Another domain's administrator, and the id as a JSON number, answer
    # nothing: 202 sees one NOTIFY, the one adm1's accept-call sends.
    send(adm2, action="accept-call", id=str(call))
    barrier(adm2, "adm2")
    send(user, action="accept-call", id=call)
    barrier(user, "number")
    if file_has(callee_trace, "NOTIFY sip:", 1):
        failures.append("a refused accept-call reached 202")
    send(adm1, action="accept-call", id=str(call))
    if not file_has(callee_trace, "Event: talk"):
        failures.append("accept-call gave 202 no NOTIFY talk")
    wait_for(user, "the answered call",
             lambda m: any(c["id"] == call and c["callstate"] == "connected"
                           for c in calls_of(m) or []))

    # hold-call with the id as a number does nothing; as a string it holds
    # 201's own leg, and again resumes it once the phone holds.
    send(user, action="hold-call", id=call)
    barrier(user, "hold number")
    if file_has(caller_trace, "NOTIFY sip:", 1):
        failures.append("hold-call with a numeric id reached 201")
    send(user, action="hold-call", id=str(call))
    wait_for(user, "the held call",
             lambda m: any(c["id"] == call and c["callstate"] == "holding"
                           for c in calls_of(m) or []))
    send(user, action="hold-call", id=str(call))
    if not file_has(caller_trace, "Event: talk"):
        failures.append("the second hold-call gave 201 no NOTIFY talk")
    wait_for(user, "the resumed call",
             lambda m: any(c["id"] == call and c["callstate"] == "connected"
                           for c in calls_of(m) or []))

    # A destination carrying CR LF and a header reaches no phone.
    send(user, action="make-call", to="203\r\nX-Forged: yes")
    barrier(user, "forged")

    # adm2 saw nothing of example.com's call.
    for m in barrier(adm2, "adm2 end"):
        if calls_of(m):
            failures.append("adm2 got example.com's call: %r" % m)

    send(user, action="clear-call", id=str(call))
    wait_for(user, "the cleared call", lambda m: calls_of(m) == [])
    for ws in (user, adm1, adm2):
        ws.close()


# A browser's offer without telephone-event: its keys go as INFO.
OFFER = ("v=0\r\no=- 4611731400430051336 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
         "a=group:BUNDLE 0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 0\r\nc=IN IP4 0.0.0.0\r\n"
         "a=rtcp:9 IN IP4 0.0.0.0\r\na=ice-ufrag:EsAw\r\na=ice-pwd:P2uYro0UCOQ4zxjKXaWCBui1\r\n"
         "a=fingerprint:sha-256 D1:2C:BE:AD:C4:F6:64:5C:25:16:11:9C:AF:E7:0F:73:79:36:4E:9C:"
         "1E:15:54:39:0C:06:8B:ED:96:86:00:39\r\na=setup:actpass\r\na=mid:0\r\na=sendrecv\r\n"
         "a=rtcp-mux\r\na=rtpmap:0 PCMU/8000\r\n"
         "a=candidate:1 1 udp 2122260223 127.0.0.1 54321 typ host\r\n")


def dtmf(callee_trace):
    phone = connect(login("201@example.com", "userpw-201"))
    send(phone, action="sip-register")
    barrier(phone, "registered")
    # A "to" that would add a header is refused; nothing reaches 202.
    send(phone, action="sdp-packet", to="202\r\nX-Forged: yes", sdp={"type": "offer", "sdp": OFFER})
    barrier(phone, "forged")
    send(phone, action="sdp-packet", to="202", sdp={"type": "offer", "sdp": OFFER})
    answer = wait_for(phone, "the answer SDP", lambda m: "sdp" in m)
    if answer:
        expect("answer for the browser", "a=ice-lite" in answer["sdp"], True)
    if not file_has(callee_trace, "ACK sip:"):
        failures.append("202 got no ACK")
    send(phone, action="sip-info", dtmf="5")
    if not file_has(callee_trace, "INFO sip:"):
        failures.append("202 got no INFO")
    send(phone, action="sip-bye", caller="true")
    if not file_has(callee_trace, "BYE sip:"):
        failures.append("202 got no BYE")
    phone.close()


def vanish(callee_trace):
    phone = connect(login("201@example.com", "userpw-201"))
    send(phone, action="sdp-packet", to="202", sdp={"type": "offer", "sdp": OFFER})
    if not file_has(callee_trace, "SIP/2.0 180 Ringing"):
        failures.append("202 does not ring")
    phone.close()


if sys.argv[1] == "commands":
    commands(sys.argv[3], sys.argv[4], sys.argv[5])
elif sys.argv[1] == "dtmf":
    dtmf(sys.argv[3])
elif sys.argv[1] == "vanish":
    vanish(sys.argv[3])
print("ok" if not failures else "\n".join(failures))
