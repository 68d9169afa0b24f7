#!/usr/bin/python3
"""CTI event load: K clients each open a CSTA session on the daemon and
monitor one extension; a driver with its own session toggles that
extension's do-not-disturb (SetDoNotDisturb, waiting for each answer) and
every client counts the DoNotDisturbEvents it receives. Beside it, in the
same run, a bare epoll echo (bench/csta_echo.cpp) answers each frame of the
driver with a frame of the same length (the event's) to the same K clients.
Prints frames per second of both, three rounds, min and median, and the
ratio.

usage: bench/csta_load.py BUILD_DIR [CLIENTS] [SECONDS]
"""
import os
import selectors
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "interfaces", "cti"))
from csta_client import NS_ED4, CstaClient, frame  # noqa: E402

build = sys.argv[1] if len(sys.argv) > 1 else "build"
clients = int(sys.argv[2]) if len(sys.argv) > 2 else 100
seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 5
rounds = 3
DEVICE = "1001@load.test"


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def source(i):
    # Each client from its own loopback address: the per-source bound of the
    # web server stays out of the measurement.
    return "127.%d.%d.%d" % (10 + i // 62500, (i // 250) % 250, 1 + i % 250)


def start_daemon():
    workdir = tempfile.mkdtemp(prefix="korvane-cstaload-")
    http = free_port()
    write(workdir + "/pbx.xml",
          "<?xml version=\"1.0\"?><pbx-config><ip_http_port>127.0.0.1:%d</ip_http_port>"
          "<ip_https_port/><ip_ldap_port/><ip_ldaps_port/><ip_snmp_port/><ip_tftp_port/>"
          "<ip_dhcp_monitor/><ip_public_ip_interval/><ip_sip_udp_port/><ip_sip_tcp_port/>"
          "<ip_sip_tls_port/><http_threads>8000</http_threads><web_timeout>600</web_timeout>"
          "<blacklist_attempts>100000</blacklist_attempts></pbx-config>" % http)
    write(workdir + "/domains/1.xml", "<row><name>load.test</name></row>")
    write(workdir + "/domain_alias/1.xml", "<row><domain>1</domain><name>load.test</name></row>")
    write(workdir + "/users/1.xml", "<row><alias>1</alias><domain>1</domain>"
          "<type>extensions</type><id>1</id></row>")
    write(workdir + "/user_alias/1.xml", "<row><user>1</user><domain>1</domain><name>1001</name></row>")
    write(workdir + "/extensions/1.xml", "<row><web_pass>Load-pass-1</web_pass></row>")
    child = subprocess.Popen([os.path.join(build, "korvane"), "--no-daemon", "--dir", workdir],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return child, workdir, http


def start_session(port, i):
    for _ in range(300):
        try:
            c = CstaClient("127.0.0.1", port, source=source(i), timeout=30)
            m = c.start_session("1001", "Load-pass-1", "load.test")
            if m.name == "StartApplicationSessionPosResponse":
                return c
            c.close()
        except OSError:
            pass
        time.sleep(0.05)
    sys.exit("no session")


def count_frames(socks, driver_step, stop_at):
    """Runs the driver until stop_at; counts whole frames the clients read."""
    sel = selectors.DefaultSelector()
    buffers = {}
    for s in socks:
        s.setblocking(False)
        sel.register(s, selectors.EVENT_READ)
        buffers[s] = b""
    count = 0
    driver_step()
    while time.perf_counter() < stop_at:
        for key, _ in sel.select(0.1):
            s = key.fileobj
            data = s.recv(262144)
            if not data:
                sel.unregister(s)
                continue
            b = buffers[s] + data
            while len(b) >= 4:
                length = struct.unpack(">H", b[2:4])[0]
                if len(b) < length:
                    break
                b = b[length:]
                count += 1
            buffers[s] = b
        driver_step()
    sel.close()
    return count


class Driver:
    """Sends the next request once the answer to the last one is in."""

    def __init__(self, sock, make_frame, answered):
        self.sock = sock
        self.make = make_frame
        self.answered = answered
        self.buffer = b""
        self.waiting = False
        self.sock.setblocking(False)

    def step(self):
        if self.waiting:
            try:
                data = self.sock.recv(262144)
            except BlockingIOError:
                return
            self.buffer += data
            while len(self.buffer) >= 4:
                length = struct.unpack(">H", self.buffer[2:4])[0]
                if len(self.buffer) < length:
                    return
                piece, self.buffer = self.buffer[:length], self.buffer[length:]
                if self.answered(piece):
                    self.waiting = False
        if not self.waiting:
            self.sock.sendall(self.make())
            self.waiting = True


def csta_round(port, socks, driver):
    flip = [False]

    def make():
        flip[0] = not flip[0]
        return frame("0100", '<SetDoNotDisturb xmlns="%s"><device>%s</device><doNotDisturbOn>%s'
                     '</doNotDisturbOn></SetDoNotDisturb>' % (NS_ED4, DEVICE,
                                                              "true" if flip[0] else "false"))
    d = Driver(driver.sock, make, lambda piece: piece[4:8] == b"0100")
    start = time.perf_counter()
    n = count_frames(socks, d.step, start + seconds)
    return n / (time.perf_counter() - start)


def echo_round(port, length):
    socks = [socket.create_connection(("127.0.0.1", port), source_address=(source(i), 0))
             for i in range(clients)]
    driver = socket.create_connection(("127.0.0.1", port), source_address=(source(clients), 0))
    body = b"<x/>" + b" " * (length - 12)
    d = Driver(driver, lambda: frame("0100", body), lambda piece: True)
    start = time.perf_counter()
    n = count_frames(socks, d.step, start + seconds)
    rate = n / (time.perf_counter() - start)
    for s in socks + [driver]:
        s.close()
    return rate


def main():
    child, workdir, http = start_daemon()
    echo_port = free_port()
    echo = subprocess.Popen([os.path.join(build, "bench", "csta_echo"), str(echo_port)])
    try:
        watchers = [start_session(http, i) for i in range(clients)]
        for c in watchers:
            m = c.monitor_start(DEVICE)
            assert m.name == "MonitorStartResponse", m
        driver = start_session(http, clients)
        # The length of one event, for the echo's frames.
        driver.csta("SetDoNotDisturb", "<device>%s</device><doNotDisturbOn>true</doNotDisturbOn>"
                    % DEVICE)
        event = watchers[0].wait_event("DoNotDisturbEvent", timeout=10)
        length = len(event.raw)
        for c in watchers:
            c.drain(0.05)
        time.sleep(0.2)
        csta, bare = [], []
        for r in range(rounds):
            csta.append(csta_round(http, [c.sock for c in watchers], driver))
            for c in watchers:
                c.sock.setblocking(True)
            bare.append(echo_round(echo_port, length))
            print("round %d: cti %.0f events/s, echo %.0f frames/s (%d clients, %d-byte frames)"
                  % (r + 1, csta[-1], bare[-1], clients, length), flush=True)
        print("cti   events/s: min %.0f median %.0f" % (min(csta), statistics.median(csta)))
        print("echo  frames/s: min %.0f median %.0f" % (min(bare), statistics.median(bare)))
        print("ratio (median): %.2f of the echo (goal at least 0.33)"
              % (statistics.median(csta) / statistics.median(bare)))
    finally:
        echo.terminate()
        child.terminate()
        child.wait()
        echo.wait()


main()
