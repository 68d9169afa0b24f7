#!/usr/bin/python3
"""Holds COUNT CSTA sessions on the daemon, each from its own loopback
address and each monitoring DEVICE (USER@DOMAIN, web password PASSWORD),
for bench/csta_calls.sh. Prints "ready" once all monitor, then reads and
drops what arrives until it is stopped.

usage: bench/csta_monitors.py PORT COUNT DEVICE PASSWORD
"""
import os
import selectors
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "interfaces", "cti"))
from csta_client import CstaClient  # noqa: E402

port, count, device, password = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
user, domain = device.split("@")
clients = []
for i in range(count):
    source = "127.%d.%d.%d" % (20 + i // 62500, (i // 250) % 250, 1 + i % 250)
    for _ in range(200):
        try:
            c = CstaClient("127.0.0.1", port, source=source, timeout=30)
            if c.start_session(user, password, domain).name == "StartApplicationSessionPosResponse":
                break
        except OSError:
            pass
        time.sleep(0.05)
    m = c.monitor_start(device)
    if m.name != "MonitorStartResponse":
        sys.exit("no monitor: %r" % m)
    clients.append(c)
print("ready", flush=True)
sel = selectors.DefaultSelector()
for c in clients:
    c.sock.setblocking(False)
    sel.register(c.sock, selectors.EVENT_READ)
while True:
    for key, _ in sel.select(1):
        if not key.fileobj.recv(65536):
            sel.unregister(key.fileobj)
