#!/usr/bin/env python3
"""A browser session of a user watching its websocket for CRM contacts,
through python3-websockets.

    crm_watch.py HTTP_PORT USER PASSWORD COUNT
Logs the user in (PUT rest/system/session), opens ws://.../ws with the
session cookie and prints "ready"; then prints every "crmcontact" frame it
receives, one JSON text a line, and ends after COUNT of them (or after 120
seconds).
"""
import asyncio
import json
import sys
import urllib.request

import websockets

http_port, user, password, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])


def login():
    request = urllib.request.Request(
        "http://127.0.0.1:%s/rest/system/session" % http_port, method="PUT",
        data=json.dumps({"name": "auth", "value": "%s %s" % (user, password)}).encode())
    with urllib.request.urlopen(request, timeout=30) as answer:
        session = json.loads(answer.read())
    if not session:
        sys.exit("login of %s failed" % user)
    return session


async def watch(session):
    async with websockets.connect("ws://127.0.0.1:%s/ws" % http_port,
                                  extra_headers={"Cookie": "session=" + session}) as ws:
        print("ready", flush=True)
        seen = 0
        while seen < count:
            text = await ws.recv()
            if isinstance(text, str) and json.loads(text).get("action") == "crmcontact":
                print(text.replace("\n", " "), flush=True)
                seen += 1


asyncio.run(asyncio.wait_for(watch(login()), 120))
