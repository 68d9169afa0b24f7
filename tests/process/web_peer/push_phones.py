#!/usr/bin/env python3
"""Pushes into a fake Yealink phone through rest/system/prov_phones.

    push_phones.py HTTP_PORT ADMIN_PASSWORD
        An http.server stub plays the phone. A push answers "{}" before the
        phone has answered its login; the phone then sees the login, the
        wallpaper upload (read with python's email parser) and the settings,
        in that order, the follow-ups with the login's session cookie. A
        push whose login the phone refuses stops there, and the system
        administrator's websocket gets the failure without the password. A
        phone that never answers ends its chain at the client's time-out,
        with a result on the page.
Prints "ok" when everything held, else what failed.
"""
import email
import email.policy
import http.server
import json
import os
import signal
import subprocess
import sys
import threading

import requests
import websocket

failures = []
http_port, password = sys.argv[1], sys.argv[2]
step = ["start"]


def timed_out(signum, frame):
    print("\n".join(failures + ["timed out waiting for " + step[0]]), flush=True)
    os._exit(1)


signal.signal(signal.SIGALRM, timed_out)
signal.alarm(120)


def expect(what, got, wanted):
    if got != wanted:
        failures.append("%s: got %r, wanted %r" % (what, got, wanted))


seen = []
changed = threading.Condition()
put_answered = threading.Event()
silent_done = threading.Event()


class Phone(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        with changed:
            seen.append((self.command, self.path, self.headers, body))
            changed.notify_all()
        extra = []
        if self.path.startswith("/silent"):
            silent_done.wait(60)
            return
        if self.path.startswith("/login"):
            # The push's own answer must not wait for the phone.
            put_answered.wait(30)
            extra.append(("Set-Cookie", "JSESSIONID=77"))
        code = 403 if self.path.startswith("/refuse") else 200
        self.send_response(code)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")

    do_GET = answer
    do_POST = answer

    def log_message(self, *args):
        pass


def wait_requests(count):
    with changed:
        changed.wait_for(lambda: len(seen) >= count, timeout=40)
    return list(seen)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Phone)
threading.Thread(target=server.serve_forever, daemon=True).start()
phone = "127.0.0.1:%d" % server.server_address[1]
rest = "http://127.0.0.1:%s/rest/system/prov_phones" % http_port

step[0] = "login"
r = requests.put("http://127.0.0.1:%s/rest/system/session" % http_port, timeout=30,
                 data=json.dumps({"name": "auth", "value": "admin %s" % password}))
session = r.json()
if not session:
    sys.exit("login of admin failed")
ws = websocket.create_connection("ws://127.0.0.1:%s/ws" % http_port, timeout=60,
                                 cookie="session=" + session)


def push(url, body2):
    request = {"vendor": "Yealink", "mac": "001565aabbcc", "domain": "1", "extension": "1",
               "url": url, "body": "username=admin&pwd=hunter2", "url2": "http://%s/settings" % phone,
               "body2": body2, "content": "application/x-www-form-urlencoded",
               "cookie": "hunter2-cookie"}
    return subprocess.run(["curl", "-s", "--max-time", "10", "-u", "admin:" + password, "-X",
                           "PUT", "--data-binary", json.dumps(request), rest],
                          capture_output=True, text=True).stdout


step[0] = "the push's answer"
expect("push answer", push("http://%s/login?p=1" % phone, "P20=1,P21=2"), "{}")
put_answered.set()

step[0] = "the phone's three requests"
got = wait_requests(3)
expect("requests", [(m, p) for m, p, h, b in got],
       [("POST", "/login?p=1"), ("POST", "/servlet?p=settings-preference&q=uploadWallpaper"),
        ("POST", "/settings")])
if len(got) >= 3:
    expect("login cookie", got[0][2].get("Cookie"), "hunter2-cookie")
    for i in (1, 2):
        expect("follow-up cookie %d" % i, got[i][2].get("Cookie"), "JSESSIONID=77")
    upload = email.message_from_bytes(
        b"Content-Type: " + got[1][2].get("Content-Type").encode() + b"\r\n\r\n" + got[1][3],
        policy=email.policy.default)
    expect("upload is multipart", upload.is_multipart(), True)
    expect("upload defects", list(upload.defects), [])
    parts = list(upload.iter_parts()) if upload.is_multipart() else []
    expect("upload parts", [(p.get_filename(), p.get_content_type()) for p in parts],
           [("480x272.jpg", "image/jpeg")])
    expect("settings body", got[2][3], b"P20=1,P21=2")

step[0] = "the refused login's result"
before = len(seen)
expect("refused push answer", push("http://%s/refuse" % phone, "P20=1"), "{}")
result = None
while result is None:
    message = json.loads(ws.recv())
    if "response" in message:
        result = message
expect("refused status", result.get("status"), 403)
expect("refused response", json.loads(result["response"]).get("mac"), "001565aabbcc")
if "hunter2" in json.dumps(result):
    failures.append("the result carries the password: %r" % result)
# The chain stopped at the refusal: nothing more reaches the phone.
expect("requests after the refusal", len(seen) - before, 1)

step[0] = "the silent phone's result"
before = len(seen)
expect("silent push answer", push("http://%s/silent" % phone, "P20=1"), "{}")
result = None
while result is None:
    message = json.loads(ws.recv())
    if "response" in message:
        result = message
expect("silent status", result.get("status"), 408)
expect("requests to the silent phone", len(seen) - before, 1)
silent_done.set()

print("\n".join(failures) if failures else "ok", flush=True)
os._exit(0)
