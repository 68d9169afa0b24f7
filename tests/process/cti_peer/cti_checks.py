#!/usr/bin/env python3
"""CSTA checks against the running daemon with the test client of
tests/interfaces/cti. Each mode prints one line per finding that is wrong
("bad: ...") and a last line "done N" with the number of checks made.

    cti_checks.py framing PORT [CAFILE]     framing, before-session answers
    cti_checks.py sessions PORT WEB_TIMEOUT session ids, durations, refusals, idle end
    cti_checks.py flood PORT SOURCE         refused starts until the source is refused
    cti_checks.py watch PORT OUT READY SECONDS DEVICE...
        one session per device (its own extension, password "web-USER"),
        each monitoring its device; writes READY once all monitor, then
        every event as "device root invoke crossref callID" to OUT until
        SECONDS have passed or a ConnectionClearedEvent reached every device.
"""
import os
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "interfaces", "cti"))
from csta_client import (NS_354, NS_ED4, CstaClient, Message, frame,  # noqa: E402
                         xmllint_ok)

checks = 0
HOST = "127.0.0.1"


def bad(text):
    print("bad: " + text, flush=True)


def expect(condition, text):
    global checks
    checks += 1
    if not condition:
        bad(text)


def well_formed(m, root, namespace):
    """Each answer passes xmllint and has the expected root and namespace."""
    expect(m is not None, "no message where %s was due" % root)
    if m is None:
        return
    expect(xmllint_ok(m.xml), "xmllint refuses %r" % m.xml)
    expect(m.name == root, "root %s, not %s: %r" % (m.name, root, m.xml[:200]))
    expect(m.namespace == namespace, "namespace %s of %s" % (m.namespace, m.name))
    expect(m.length == len(m.raw), "length field %d of a %d-byte frame" % (m.length, len(m.raw)))


def error_of(m):
    return m.find("operation") if m is not None and m.name == "CSTAErrorCode" else None


def framing(port, cafile):
    c = CstaClient(HOST, port, tls_ca=cafile)
    # Before a session: invalidSessionID with the request's invoke id; a
    # second message in the same write waits until more bytes come.
    c.send_raw(frame("0031", '<MonitorStart xmlns="%s"><monitorObject><deviceObject>'
                     '201@example.com</deviceObject></monitorObject></MonitorStart>' % NS_ED4)
               + frame("0032", '<GetCSTAFeatures xmlns="%s"/>' % NS_354))
    m = c.read_message()
    well_formed(m, "CSTAErrorCode", NS_ED4)
    expect(m.invoke == "0031" and error_of(m) == "invalidSessionID", "first answer %r" % m)
    expect(c.read_message(timeout=0.5) is None, "the second message was answered at once")
    start = ('<StartApplicationSession xmlns="%s"><applicationInfo><applicationSpecificInfo>'
             '<sessionLoginInfo><userName>201</userName><password>web-201</password>'
             '<domain>example.com</domain></sessionLoginInfo></applicationSpecificInfo>'
             '</applicationInfo></StartApplicationSession>' % NS_354)
    # More bytes take the buffered message up first (still before a
    # session); the start behind it waits for the next bytes in turn.
    c.send_raw(frame("0033", start))
    m = c.read_message()
    expect(m is not None and m.invoke == "0032" and error_of(m) == "invalidSessionID",
           "buffered message %r" % m)
    expect(c.read_message(timeout=0.5) is None, "the start was served before more bytes")
    c.send_raw(frame("0034", start))
    for invoke in ("0033", "0034"):
        m = c.read_message()
        expect(m is not None and m.invoke == invoke, "start answer %r" % m)
        well_formed(m, "StartApplicationSessionPosResponse", NS_354)
        c.session_id = m.find("sessionID") if m is not None else None
    # The 189-byte answer of an unsupported request after a session.
    c.send_raw(frame("0012", '<?xml version="1.0" encoding="UTF-8"?><GetSpeakerMute xmlns="%s">'
                     '<device>201@example.com</device></GetSpeakerMute>' % NS_ED4))
    m = None
    while m is None or m.invoke != "0012":
        m = c.read_message()
        if m is None:
            break
    expect(m is not None and len(m.raw) == 189, "GetSpeakerMute answer %r" % m)
    if m is not None:
        expect(m.raw[2:4] == b"\x00\xbd", "length bytes %r" % m.raw[2:4])
        expect(error_of(m) == "serviceNotSupported", "operation %r" % error_of(m))
        well_formed(m, "CSTAErrorCode", NS_ED4)
    for name, root, ns in [("GetSwitchingFunctionCaps", "GetSwitchingFunctionCapsResponse", NS_ED4),
                           ("GetCSTAFeatures", "GetCSTAFeaturesResponse", NS_354),
                           ("SnapshotDevice", "SnapshotDeviceResponse", NS_ED4)]:
        well_formed(c.csta(name), root, ns)
    m = c.csta("GetLogicalDeviceInformation", "<device>201@example.com</device>")
    well_formed(m, "GetLogicalDeviceInformationResponse", NS_ED4)
    m = c.csta("GetLogicalDeviceInformation", "<device>nobody@example.com</device>")
    expect(error_of(m) == "invalidDeviceID", "unknown device %r" % m)
    m = c.monitor_start("201@example.com")
    well_formed(m, "MonitorStartResponse", NS_354)
    m = c.monitor_stop(m.find("monitorCrossRefID"))
    well_formed(m, "MonitorStopResponse", NS_354)
    # Broken XML and unknown names: the error with the invoke id, the
    # session stays.
    for xml, error in [("<not-closed", "serviceNotSupported"),
                       ("<Frobnicate xmlns='x'/>", "serviceNotSupported"),
                       ("<MonitorStart/>", "invalidMonitorObject")]:
        m = c.request(xml, invoke="0077")
        expect(m.invoke == "0077" and error_of(m) == error, "%s answered %r" % (xml, m))
    well_formed(c.csta("GetSwitchingFunctionCaps"), "GetSwitchingFunctionCapsResponse", NS_ED4)
    well_formed(c.stop_session(), "StopApplicationSessionPosResponse", NS_354)
    m = c.csta("GetCSTAFeatures")
    expect(error_of(m) == "invalidSessionID", "after stop %r" % m)
    c.close()


def sessions(port, web_timeout):
    a = CstaClient(HOST, port)
    m = a.start_session("201", "web-201", "EXAMPLE.com", duration=600)
    well_formed(m, "StartApplicationSessionPosResponse", NS_354)
    sid = m.find("sessionID")
    expect(sid is not None and len(sid) == 20 and sid.isalnum() and sid == sid.lower(),
           "session id %r" % sid)
    expect(m.find("actualSessionDuration") == str(web_timeout), "duration %r" % m.xml)
    expect(m.find("actualProtocolVersion") == NS_ED4, "protocol %r" % m.xml)
    b = CstaClient(HOST, port)
    m = b.start_session("202", "web-202", "example.com", duration=2)
    expect(m.find("actualSessionDuration") == "2", "short duration %r" % m.xml)
    # Another connection's session is not b's to stop or renew.
    expect(error_of(b.stop_session(sid)) == "invalidSessionID", "stopped another's session")
    expect(error_of(b.reset_timer(10, sid)) == "invalidSessionID", "renewed another's session")
    well_formed(a.csta("GetSwitchingFunctionCaps"), "GetSwitchingFunctionCapsResponse", NS_ED4)
    for user, password, domain in [("201", "wrong", "example.com"),
                                   ("201", "web-201", "unknown.example"),
                                   ("nobody", "web-201", "example.com")]:
        c = CstaClient(HOST, port)
        started = time.monotonic()
        m = c.start_session(user, password, domain)
        expect(error_of(m) == "serverResourcesBusy", "%s@%s: %r" % (user, domain, m))
        expect(time.monotonic() - started >= 4, "the refusal was not held")
        c.close()
    # A client that sends nothing within web_timeout loses its connection,
    # its session and its monitors.
    idle = CstaClient(HOST, port)
    idle.start_session("201", "web-201", "example.com")
    idle.monitor_start("202@example.com")
    deadline = time.monotonic() + web_timeout + 10
    closed = False
    while time.monotonic() < deadline and not closed:
        try:
            closed = idle.sock.recv(1) == b""
        except socket.timeout:
            pass
        except OSError:
            closed = True
    expect(closed, "the idle connection stayed")
    print("idle session %s" % idle.session_id, flush=True)


def flood(port, source):
    # Refused starts from one source, each held: the source is refused
    # before long, its connections closed at once.
    clients = []
    for _ in range(6):
        c = CstaClient(HOST, port, source=source)
        c.send_raw(frame("0001", '<StartApplicationSession xmlns="%s"><applicationInfo>'
                         '<applicationSpecificInfo><sessionLoginInfo><userName>201</userName>'
                         '<password>guess</password><domain>example.com</domain>'
                         '</sessionLoginInfo></applicationSpecificInfo></applicationInfo>'
                         '</StartApplicationSession>' % NS_354))
        clients.append(c)
    for c in clients:
        m = c.read_message(timeout=10)
        expect(m is None or error_of(m) == "serverResourcesBusy", "flood answer %r" % m)
    refused = False
    try:
        c = CstaClient(HOST, port, source=source, timeout=5)
        m = c.start_session("201", "web-201", "example.com")
        refused = m is None
    except (ConnectionError, OSError, TimeoutError):
        refused = True
    expect(refused, "the flooding source still starts sessions")


def watch(port, out, ready, seconds, devices):
    clients = {}
    for d in devices:
        user = d.split("@")[0]
        c = CstaClient(HOST, port)
        m = c.start_session(user, "web-" + user, d.split("@")[1])
        expect(m.name == "StartApplicationSessionPosResponse", "start for %s: %r" % (d, m))
        m = c.monitor_start(d)
        well_formed(m, "MonitorStartResponse", NS_354)
        clients[d] = (c, m.find("monitorCrossRefID"))
    with open(ready, "w") as f:
        f.write("ready\n")
    cleared = set()
    deadline = time.monotonic() + seconds
    with open(out, "w") as f:
        while time.monotonic() < deadline and len(cleared) < len(devices):
            for d, (c, ref) in clients.items():
                m = c.read_message(timeout=0.05)
                if m is None:
                    continue
                well_formed(m, m.name, NS_ED4)
                expect(m.find("monitorCrossRefID") == ref, "cross reference of %r" % m)
                call_id = None
                for path in (("initiatedConnection", "callID"), ("originatedConnection", "callID"),
                             ("connection", "callID"), ("establishedConnection", "callID"),
                             ("droppedConnection", "callID"), ("heldConnection", "callID")):
                    call_id = call_id or m.find(*path)
                f.write("%s %s %s %s %s\n" % (d, m.name, m.invoke, m.find("monitorCrossRefID"),
                                              call_id))
                f.flush()
                if m.name == "ConnectionClearedEvent":
                    cleared.add(d)


def main():
    mode = sys.argv[1]
    port = int(sys.argv[2])
    try:
        if mode == "framing":
            framing(port, sys.argv[3] if len(sys.argv) > 3 else None)
        elif mode == "sessions":
            sessions(port, int(sys.argv[3]))
        elif mode == "flood":
            flood(port, sys.argv[3])
        elif mode == "watch":
            watch(port, sys.argv[3], sys.argv[4], float(sys.argv[5]), sys.argv[6:])
    except Exception as e:  # a broken exchange is a finding, not a crash
        bad("%s: %r" % (type(e).__name__, e))
    print("done %d" % checks, flush=True)


if __name__ == "__main__":
    main()
