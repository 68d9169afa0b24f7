#!/usr/bin/env python3
"""A CSTA (ECMA-323 / ECMA-354) client for the tests, written from the
published element names and namespaces and the TCP framing: two zero bytes,
a 16-bit big-endian total length counting the whole message, a four-character
invoke id, then one XML document.

Used as a module (CstaClient) by the CTI tests and benchmarks, and on the
command line for a quick look:  csta_client.py HOST PORT USER PASSWORD DOMAIN
"""
import select
import socket
import ssl
import struct
import subprocess
import sys
import time

from lxml import etree

NS_ED3 = "http://www.ecma-international.org/standards/ecma-323/csta/ed3"
NS_ED4 = "http://www.ecma-international.org/standards/ecma-323/csta/ed4"
NS_ED5 = "http://www.ecma-international.org/standards/ecma-323/csta/ed5"
NS_ED6 = "http://www.ecma-international.org/standards/ecma-323/csta/ed6"
NS_354 = "http://www.ecma-international.org/standards/ecma-354/appl_session"
NS_XSI = "http://www.w3.org/2001/XMLSchema-instance"
EVENT_INVOKE = "9999"


def frame(invoke, xml):
    """One framed message; xml is text or bytes."""
    body = xml.encode() if isinstance(xml, str) else xml
    invoke = invoke.encode() if isinstance(invoke, str) else invoke
    assert len(invoke) == 4
    return b"\0\0" + struct.pack(">H", 8 + len(body)) + invoke + body


def escape(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;").replace("'", "&apos;"))


class Message:
    """A received message: its invoke id, raw bytes and parsed root."""

    def __init__(self, raw):
        self.raw = raw
        self.length = struct.unpack(">H", raw[2:4])[0]
        self.invoke = raw[4:8].decode("latin-1")
        self.xml = raw[8:]
        self.root = etree.fromstring(self.xml)
        qname = etree.QName(self.root)
        self.name = qname.localname
        self.namespace = qname.namespace

    def find(self, *path):
        """Text of the first element along a path of local names."""
        node = self.root
        for name in path:
            found = None
            for child in node:
                if isinstance(child.tag, str) and etree.QName(child).localname == name:
                    found = child
                    break
            if found is None:
                return None
            node = found
        return node.text if node.text is not None else ""

    def is_event(self):
        return self.invoke == EVENT_INVOKE

    def __repr__(self):
        return "<%s %s %s>" % (self.invoke, self.name, self.xml[:200])


def xmllint_ok(xml):
    """Whether xmllint --noout accepts the document."""
    p = subprocess.run(["xmllint", "--noout", "-"], input=xml, capture_output=True)
    return p.returncode == 0


class CstaClient:
    def __init__(self, host, port, tls_ca=None, timeout=10.0, source=None):
        sock = socket.create_connection((host, port), timeout=timeout,
                                        source_address=(source, 0) if source else None)
        if tls_ca is not None:
            ctx = ssl.create_default_context(cafile=tls_ca)
            ctx.check_hostname = False
            sock = ctx.wrap_socket(sock, server_hostname=host)
        self.sock = sock
        self.timeout = timeout
        self.buffer = b""
        self.events = []  # events read while waiting for an answer
        self.next_invoke = 1
        self.session_id = None

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass

    def send_raw(self, data):
        self.sock.sendall(data)

    def invoke_id(self):
        n = self.next_invoke
        self.next_invoke = n % 9998 + 1
        return "%04d" % n

    def _fill(self, deadline):
        while True:
            if len(self.buffer) >= 4:
                length = struct.unpack(">H", self.buffer[2:4])[0]
                if length >= 8 and len(self.buffer) >= length:
                    raw, self.buffer = self.buffer[:length], self.buffer[length:]
                    return raw
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            pending = isinstance(self.sock, ssl.SSLSocket) and self.sock.pending()
            if not pending:
                r, _, _ = select.select([self.sock], [], [], left)
                if not r:
                    return None
            data = self.sock.recv(65536)
            if not data:
                raise ConnectionError("connection closed")
            self.buffer += data

    def read_message(self, timeout=None):
        raw = self._fill(time.monotonic() + (self.timeout if timeout is None else timeout))
        return None if raw is None else Message(raw)

    def request(self, xml, invoke=None):
        """Sends a request and returns its answer; events that arrive first
        are kept in self.events."""
        invoke = invoke or self.invoke_id()
        self.send_raw(frame(invoke, xml))
        deadline = time.monotonic() + self.timeout
        while True:
            raw = self._fill(deadline)
            if raw is None:
                raise TimeoutError("no answer to " + invoke)
            m = Message(raw)
            if m.invoke == invoke and not (invoke != EVENT_INVOKE and m.is_event()):
                return m
            self.events.append(m)

    def wait_event(self, name, timeout=None, where=None):
        """The first kept or arriving event of that root name (and for which
        where(m) holds); removed from the kept ones."""
        deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
        while True:
            for i, m in enumerate(self.events):
                if m.name == name and (where is None or where(m)):
                    return self.events.pop(i)
            raw = self._fill(deadline)
            if raw is None:
                return None
            self.events.append(Message(raw))

    def drain(self, timeout=0.2):
        """Reads what arrives within timeout into self.events."""
        deadline = time.monotonic() + timeout
        while True:
            raw = self._fill(deadline)
            if raw is None:
                return
            self.events.append(Message(raw))

    # ECMA-354 application sessions.
    def start_session(self, user, password, domain, duration=None, appid="korvane-test",
                      prefix=""):
        p = prefix + ":" if prefix else ""
        xmlns = ('xmlns:%s="%s"' % (prefix, NS_354)) if prefix else ('xmlns="%s"' % NS_354)
        dur = ("<%srequestedSessionDuration>%s</%srequestedSessionDuration>" % (p, duration, p)
               if duration is not None else "")
        xml = ('<?xml version="1.0" encoding="UTF-8"?><{p}StartApplicationSession {ns}>'
               '<{p}applicationInfo><{p}applicationID>{app}</{p}applicationID>'
               '<{p}applicationSpecificInfo><{p}sessionLoginInfo>'
               '<{p}userName>{u}</{p}userName><{p}password>{pw}</{p}password>'
               '<{p}domain>{d}</{p}domain><{p}sessionCleanupDelay>60</{p}sessionCleanupDelay>'
               '</{p}sessionLoginInfo></{p}applicationSpecificInfo></{p}applicationInfo>'
               '<{p}requestedProtocolVersions><{p}protocolVersion>{v}</{p}protocolVersion>'
               '</{p}requestedProtocolVersions>{dur}</{p}StartApplicationSession>').format(
                   p=p, ns=xmlns, app=escape(appid), u=escape(user), pw=escape(password),
                   d=escape(domain), v=NS_ED4, dur=dur)
        m = self.request(xml)
        if m.name == "StartApplicationSessionPosResponse":
            self.session_id = m.find("sessionID")
        return m

    def stop_session(self, session_id=None):
        sid = self.session_id if session_id is None else session_id
        return self.request('<?xml version="1.0" encoding="UTF-8"?><StopApplicationSession '
                            'xmlns="%s"><sessionID>%s</sessionID><sessionEndReason>'
                            '<definedEndReason>normal</definedEndReason></sessionEndReason>'
                            '</StopApplicationSession>' % (NS_354, escape(sid)))

    def reset_timer(self, duration=None, session_id=None):
        sid = self.session_id if session_id is None else session_id
        dur = ("<requestedSessionDuration>%s</requestedSessionDuration>" % duration
               if duration is not None else "")
        return self.request('<?xml version="1.0" encoding="UTF-8"?><ResetApplicationSessionTimer '
                            'xmlns="%s"><sessionID>%s</sessionID>%s'
                            '</ResetApplicationSessionTimer>' % (NS_354, escape(sid), dur))

    # ECMA-323 requests.
    def csta(self, name, inner="", invoke=None):
        return self.request('<?xml version="1.0" encoding="UTF-8"?><%s xmlns="%s">%s</%s>'
                            % (name, NS_ED4, inner, name), invoke=invoke)

    def monitor_start(self, device):
        m = self.csta("MonitorStart", "<monitorObject><deviceObject>%s</deviceObject>"
                      "</monitorObject><requestedMonitorMediaClass><voice>true</voice>"
                      "</requestedMonitorMediaClass>" % escape(device))
        return m

    def monitor_stop(self, cross_ref):
        return self.csta("MonitorStop", "<monitorCrossRefID>%s</monitorCrossRefID>"
                         % escape(str(cross_ref)))


def main(argv):
    host, port, user, password, domain = argv[1:6]
    c = CstaClient(host, int(port))
    print(c.start_session(user, password, domain))
    print(c.csta("GetSwitchingFunctionCaps"))
    c.close()


if __name__ == "__main__":
    main(sys.argv)
