#!/usr/bin/env python3
"""The web call button (webcall.htm) against the running daemon.

    webcall.py URL LOG CALLEE_TRACE CASE...
        Headless chromium, without a login, opens the page once per CASE
        "domain:trunk:token:refused|called|media" and places the call from
        the keyboard: a refused one adds a "Refused web call token" line to
        the daemon's LOG, a called one reaches the sipp phone of CALLEE_TRACE
        and is hung up from the page; a media one also waits for media both
        ways (getStats, DTLS connected), presses key 5 and prints the
        figures as "media: DTLS sent N received M" before the hang-up.
    webcall.py blocked HTTP_PORT LOG DOMAIN TRUNK:TOKEN
        From 127.0.0.5, on one connection, wrong tokens until the source is
        blocked, then the right TOKEN; a new connection is not served.
Prints "ok" when everything held, else what failed.
"""
import json
import os
import socket
import sys
import time

failures = []


def count(path, piece):
    return open(path, errors="replace").read().count(piece) if os.path.exists(path) else 0


def until(condition, seconds=30):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return False


def start_chromium():
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream",
                     "--ignore-certificate-errors", "--allow-loopback-in-peer-connection",
                     "--disable-features=WebRtcHideLocalIpsWithMdns"):
        options.add_argument(argument)
    options.binary_location = "/usr/bin/chromium"
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def buttons(url, log, trace, cases):
    from selenium.common.exceptions import StaleElementReferenceException
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import WebDriverWait
    driver = start_chromium()
    refused_line = "WebRTC: Refused web call token from"
    try:
        wait = WebDriverWait(driver, 30, ignored_exceptions=(StaleElementReferenceException,))

        def state():
            return driver.find_element(By.ID, "call_state").text

        for case in cases:
            domain, trunk, token, outcome = case.split(":")
            refused, invites = count(log, refused_line), count(trace, "INVITE sip:")
            driver.get("%s/webcall.htm?domain=%s&trunk=%s&token=%s" % (url, domain, trunk, token))
            wait.until(lambda d: state() == "idle")
            # The call is placed from the keyboard: Enter in the name field.
            driver.find_element(By.ID, "call_name").send_keys(Keys.ENTER)
            try:
                wait.until(lambda d: state() in ("calling", "connected", "failed"))
            except Exception:
                failures.append("%s: the page shows %r" % (case, state()))
                continue
            if state() == "failed":
                failures.append("%s: %s" % (case, driver.find_element(By.ID, "call_error").text))
                continue
            if outcome == "refused":
                if not until(lambda: count(log, refused_line) > refused):
                    failures.append(case + ": no refusal in the log")
            elif not until(lambda: count(trace, "INVITE sip:") > invites):
                failures.append(case + ": the call reached no phone")
            if outcome == "media":
                media(driver, wait, case)
            # The figures of the call are on the page.
            for field in ("stats_sent", "stats_received", "stats_dtls"):
                if not driver.find_element(By.ID, field).text:
                    failures.append("%s: %s is empty" % (case, field))
            driver.find_element(By.ID, "call_end").send_keys(Keys.ENTER)
            wait.until(lambda d: state() == "ended")
    finally:
        driver.quit()


def media(driver, wait, case):
    """Media flows both ways under DTLS; then the page's key 5."""
    from selenium.common.exceptions import TimeoutException
    from selenium.webdriver.common.by import By

    def text(element_id):
        return driver.find_element(By.ID, element_id).text

    def number(element_id):
        try:
            return int(text(element_id))
        except ValueError:
            return 0

    try:
        wait.until(lambda d: text("call_state") == "connected" and text("stats_dtls") == "connected"
                   and number("stats_sent") > 50 and number("stats_received") > 50)
    except TimeoutException:
        failures.append("%s: no media both ways (%s, DTLS %s, sent %d, received %d)" %
                        (case, text("call_state"), text("stats_dtls"), number("stats_sent"),
                         number("stats_received")))
    print("media:", text("stats_dtls"), "sent", number("stats_sent"), "received",
          number("stats_received"), flush=True)
    driver.find_element(By.ID, "call_key_5").click()


def blocked(port, log, domain, trunk_token):
    import websocket
    trunk, token = trunk_token.split(":")
    wrong = "0" * 8 if token != "0" * 8 else "1" * 8
    blocked_line = "WebRTC: Refused web call from a blocked source from 127.0.0.5"

    s = socket.create_connection(("127.0.0.1", int(port)), source_address=("127.0.0.5", 0))
    ws = websocket.create_connection("ws://127.0.0.1:%s/ws" % port, socket=s, timeout=10)

    def call(line):
        ws.send(json.dumps({"action": "web-sdp-packet", "domain": domain, "trunk": trunk,
                            "line": line, "from": "", "to": "",
                            "sdp": {"type": "offer", "sdp": "v=0\r\n"}}))
        ws.ping("done")
        while ws.recv_frame().opcode != websocket.ABNF.OPCODE_PONG:
            pass

    for _ in range(10):
        call(wrong)
        if count(log, blocked_line):
            break
    if not count(log, blocked_line):
        failures.append("10 wrong tokens and the source is not blocked")
        return
    # The log folds repeated lines: that the right token reached nobody is
    # read from the phone's trace.
    call(token)
    ws.close()
    # A new connection of the blocked source is not served.
    try:
        again = socket.create_connection(("127.0.0.1", int(port)),
                                         source_address=("127.0.0.5", 0))
        again.settimeout(10)
        again.sendall(b"GET /webcall.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        answer = again.recv(100)
    except OSError:
        answer = b""
    if answer:
        failures.append("the blocked source was served: %r" % answer)


if sys.argv[1] == "blocked":
    blocked(*sys.argv[2:6])
else:
    buttons(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:])
print("ok" if not failures else "\n".join(failures))
