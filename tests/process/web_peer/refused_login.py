#!/usr/bin/env python3
"""Headless chromium: a refused login shows its message on the login page, and
the login page cannot be framed by another origin while a plain file can.

    refused_login.py URL
Prints "message: <shown> <text>", "before: <shown>", "plain file framed:
<found>" and "page framed: <found>".
"""
import http.server
import sys
import threading
import time
import urllib.parse

from browser import start_chromium
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import WebDriverWait


class framing_page(http.server.BaseHTTPRequestHandler):
    """A page of another origin (its own port) that frames the URL in its query."""

    def do_GET(self):
        target = urllib.parse.unquote(self.path.partition("?")[2])
        body = ("<!DOCTYPE html><iframe id='f' src='%s'></iframe>" % target).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *arguments):
        pass


def framed_text(driver, other_origin, url, expected, seconds):
    # The text of the frame once it shows the expected text, or after the
    # seconds given.
    driver.get(other_origin + "/?" + urllib.parse.quote(url))
    WebDriverWait(driver, 30, ignored_exceptions=(StaleElementReferenceException,)).until(expected_conditions.presence_of_element_located((By.ID, "f")))
    deadline = time.time() + seconds
    text = ""
    while time.time() < deadline and expected not in text:
        driver.switch_to.frame("f")
        try:
            text = driver.execute_script(
                "return document.body ? document.body.innerText : ''") or ""
        finally:
            driver.switch_to.default_content()
        time.sleep(0.2)
    return text


def main():
    url = sys.argv[1]
    driver = start_chromium()
    try:
        wait = WebDriverWait(driver, 30, ignored_exceptions=(StaleElementReferenceException,))
        driver.get(url)
        wait.until(expected_conditions.presence_of_element_located((By.ID, "login_account")))
        print("before:", driver.find_element(By.ID, "login_message").is_displayed())
        driver.find_element(By.ID, "login_account").send_keys("40")
        driver.find_element(By.ID, "login_password").send_keys("wrong")
        driver.find_element(By.ID, "login_submit").click()
        wait.until(expected_conditions.visibility_of_element_located((By.ID, "login_message")))
        message = driver.find_element(By.ID, "login_message")
        print("message:", message.is_displayed(), message.text)
        server = http.server.HTTPServer(("127.0.0.1", 0), framing_page)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        other = "http://127.0.0.1:%d" % server.server_address[1]
        print("plain file framed:",
              "Disallow" in framed_text(driver, other, url + "robots.txt", "Disallow", 10))
        print("page framed:",
              "Password" in framed_text(driver, other, url + "welcome.htm", "Password", 2))
        server.shutdown()
    finally:
        driver.quit()


if __name__ == "__main__":
    main()
