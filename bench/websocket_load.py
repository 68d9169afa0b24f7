#!/usr/bin/python3
"""Websocket load: clients send "chat" to their own account over kept-alive
websockets and wait for the daemon's echo, beside a python3-websockets echo
server with the same clients in the same run (messages per second). Then the
fan-out of one call-state push to 100 and 1,000 connections of a domain
administrator watching the calls ("get-calls"): the time from the command
that makes the push until every watcher has its frame, beside a
python3-websockets server broadcasting a frame of the same size to as many
connections. Three rounds each; prints min and median.

usage: bench/websocket_load.py BUILD_DIR [CLIENTS] [SECONDS] [WATCHERS...]
"""
import asyncio
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

import websockets

build = sys.argv[1] if len(sys.argv) > 1 else "build"
clients = int(sys.argv[2]) if len(sys.argv) > 2 else 16
seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 5
watcher_counts = [int(a) for a in sys.argv[4:]] or [100, 1000]
rounds = 3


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


def start_daemon():
    workdir = tempfile.mkdtemp(prefix="korvane-wsload-")
    http = free_port()
    write(workdir + "/pbx.xml",
          "<?xml version=\"1.0\"?><pbx-config><ip_http_port>127.0.0.1:%d</ip_http_port>"
          "<ip_https_port/><ip_ldap_port/><ip_ldaps_port/><ip_snmp_port/><ip_tftp_port/>"
          "<ip_dhcp_monitor/><ip_public_ip_interval/><ip_sip_udp_port/><ip_sip_tcp_port/>"
          "<ip_sip_tls_port/><http_threads>8000</http_threads>"
          "<blacklist_attempts>100000</blacklist_attempts></pbx-config>" % http)
    write(workdir + "/domains/1.xml", "<row><name>load.test</name></row>")
    write(workdir + "/admins/1.xml",
          "<row><name>watch</name><domain>1</domain><password>Watch-pass-1</password></row>")
    write(workdir + "/domain_alias/1.xml", "<row><domain>1</domain><name>load.test</name></row>")
    # One account per client: a chat reaches every connection of its target.
    for a in range(1, clients + 1):
        n = str(a)
        write(workdir + "/users/%s.xml" % n, "<row><alias>%s</alias><domain>1</domain>"
              "<type>extensions</type><id>%s</id></row>" % (n, n))
        write(workdir + "/user_alias/%s.xml" % n,
              "<row><user>%s</user><domain>1</domain><name>%d</name></row>" % (n, 1000 + a))
        write(workdir + "/extensions/%s.xml" % n, "<row><web_pass>Load-pass-1</web_pass></row>")
    binary = os.path.join(build, "korvane")
    child = subprocess.Popen([binary, "--no-daemon", "--dir", workdir],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(1500):
        try:
            urllib.request.urlopen("http://127.0.0.1:%d/robots.txt" % http, timeout=1)
            break
        except Exception:
            time.sleep(0.02)
    return child, workdir, http


def login(http, account=1001, name=None):
    # Until the tables are loaded the login is refused with an empty id.
    credentials = name or "%d@load.test Load-pass-1" % account
    body = json.dumps({"name": "auth", "value": credentials}).encode()
    for _ in range(100):
        r = urllib.request.Request("http://127.0.0.1:%d/rest/system/session" % http, data=body,
                                   method="PUT")
        session = json.loads(urllib.request.urlopen(r, timeout=10).read())
        if session:
            return session
        time.sleep(0.1)
    sys.exit("login failed")


def source(i):
    # Each connection from its own loopback address: the per-source bound
    # of the web server stays out of the measurement.
    return ("127.%d.%d.%d" % (10 + i // 62500, (i // 250) % 250, 1 + i % 250), 0)


async def connect(url, session, i):
    headers = {"Cookie": "session=" + session} if session else {}
    return await websockets.connect(url, extra_headers=headers, local_addr=source(i),
                                    max_size=None, ping_interval=None, compression=None,
                                    open_timeout=60)


async def drain_user_state(ws):
    # The upgrade announces the account's chat status; skip it.
    try:
        while True:
            await asyncio.wait_for(ws.recv(), 0.2)
    except asyncio.TimeoutError:
        pass


async def message_rate(url, sessions):
    sockets = [await connect(url, sessions[i] if sessions else None, i) for i in range(clients)]
    for ws in sockets:
        await drain_user_state(ws)
    count = 0
    stop = time.perf_counter() + seconds

    async def one(i, ws):
        nonlocal count
        user = str(1001 + i)
        text = json.dumps({"action": "chat", "src": user, "dest": user, "message": "x" * 64})
        while time.perf_counter() < stop:
            await ws.send(text)
            while True:
                got = await ws.recv()
                if '"chat"' in got:
                    break
            count += 1

    start = time.perf_counter()
    await asyncio.gather(*(one(i, ws) for i, ws in enumerate(sockets)))
    elapsed = time.perf_counter() - start
    for ws in sockets:
        await ws.close()
    return count / elapsed


async def echo_server_rate():
    async def echo(ws, path=None):
        async for m in ws:
            # The same answer the daemon gives.
            await ws.send(json.dumps({"action": "chat", "dest": "1001", "message": "x" * 64}))

    port = free_port()
    async with websockets.serve(echo, "127.0.0.1", port, max_size=None, ping_interval=None,
                                compression=None):
        return await message_rate("ws://127.0.0.1:%d/" % port, None)


async def fan_out_time(url, session, count, trigger_text, is_push):
    """Seconds from the trigger until each of count watchers has one frame
    that is_push accepts."""
    watchers = []
    for i in range(count):
        watchers.append(await connect(url, session, clients + i))
    trigger = await connect(url, session, clients + count)
    for ws in watchers:
        await ws.send(json.dumps({"action": "get-calls"}))
    # Each watcher's own answer to get-calls, and what the connections of
    # the others pushed, are read before the measured push.
    await asyncio.gather(*(drain_user_state(ws) for ws in watchers + [trigger]))
    arrived = []

    async def watch(ws):
        while not is_push(await ws.recv()):
            pass
        arrived.append(time.perf_counter())

    waiting = [asyncio.create_task(watch(ws)) for ws in watchers]
    await asyncio.sleep(0.1)
    start = time.perf_counter()
    await trigger.send(trigger_text)
    await asyncio.wait_for(asyncio.gather(*waiting), 120)
    elapsed = max(arrived) - start
    await asyncio.gather(*(ws.close() for ws in watchers + [trigger]))
    return elapsed


def is_call_state(text):
    return '"call-state"' in text


async def broadcast_server_time(count):
    # The same frame to every other connection when one sends a message.
    frame = json.dumps({"action": "call-state", "calls": []})
    connected = set()

    async def serve(ws, path=None):
        connected.add(ws)
        try:
            async for m in ws:
                if '"get-calls"' not in m:
                    websockets.broadcast(connected - {ws}, frame)
        finally:
            connected.discard(ws)

    port = free_port()
    async with websockets.serve(serve, "127.0.0.1", port, max_size=None, ping_interval=None,
                                compression=None):
        return await fan_out_time("ws://127.0.0.1:%d/" % port, None, count, "push",
                                  is_call_state)


def summary(name, values, unit):
    print("%-34s min %10.1f  median %10.1f  %s" % (name, min(values), statistics.median(values),
                                                     unit))


async def main():
    child, workdir, http = start_daemon()
    try:
        sessions = [login(http, 1001 + i) for i in range(clients)]
        url = "ws://127.0.0.1:%d/ws" % http
        daemon, echo = [], []
        for _ in range(rounds):
            daemon.append(await message_rate(url, sessions))
            echo.append(await echo_server_rate())
            print("round: daemon %.0f/s, echo server %.0f/s" % (daemon[-1], echo[-1]), flush=True)
        print("%d clients, %.0f s per round, %d rounds" % (clients, seconds, rounds))
        summary("daemon chat echo", daemon, "messages/s")
        summary("python3-websockets echo server", echo, "messages/s")
        admin = login(http, name="watch@load.test Watch-pass-1")
        for count in watcher_counts:
            pushed, broadcast = [], []
            for _ in range(rounds):
                pushed.append(await fan_out_time(url, admin, count,
                                                 json.dumps({"action": "get-calls"}),
                                                 is_call_state) * 1000)
                broadcast.append(await broadcast_server_time(count) * 1000)
                print("round: %d watchers, daemon %.1f ms, broadcast server %.1f ms" %
                      (count, pushed[-1], broadcast[-1]), flush=True)
            summary("daemon call-state push, %d" % count, pushed, "ms")
            summary("python3-websockets broadcast, %d" % count, broadcast, "ms")
    finally:
        child.send_signal(signal.SIGTERM)
        child.wait()
        shutil.rmtree(workdir, ignore_errors=True)


asyncio.run(main())
