#!/usr/bin/env python3
"""Headless chromium as the browser phone of an extension: logs in over HTTPS,
opens webphone.htm (its websocket on wss) and registers; then either calls a
number and hangs up once media flows both ways, or takes the calls it is
offered: answers the first, lets the second be cancelled, turns the third
away as busy.

    webphone.py URL ACCOUNT PASSWORD call NUMBER
    webphone.py URL ACCOUNT PASSWORD answer
Prints one line per step, flushed, for the test to wait on.
"""
import sys

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException, TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import WebDriverWait


def say(*words):
    print(*words, flush=True)


def start_chromium():
    """Headless chromium with a fake microphone, no permission prompt, its
    loopback candidates allowed and the daemon's self-signed certificate."""
    options = webdriver.ChromeOptions()
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--ignore-certificate-errors", "--use-fake-device-for-media-stream",
                     "--use-fake-ui-for-media-stream", "--allow-loopback-in-peer-connection",
                     "--autoplay-policy=no-user-gesture-required",
                     "--disable-features=WebRtcHideLocalIpsWithMdns"):
        options.add_argument(argument)
    options.accept_insecure_certs = True
    options.binary_location = "/usr/bin/chromium"
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


class phone:
    def __init__(self, driver):
        self.driver = driver

    def wait(self, condition, seconds=30):
        return WebDriverWait(self.driver, seconds, poll_frequency=0.1,
                             ignored_exceptions=(StaleElementReferenceException,)).until(condition)

    def text(self, element_id):
        return self.driver.find_element(By.ID, element_id).text

    def number(self, element_id):
        try:
            return int(self.text(element_id))
        except ValueError:
            return 0

    def state_is(self, state, seconds=60):
        self.wait(lambda d: self.text("call_state") == state, seconds)

    def media_flows(self):
        """Both directions carry packets and the DTLS transport is up."""
        try:
            self.wait(lambda d: self.text("dtls_state") == "connected"
                      and self.number("packets_sent") > 50
                      and self.number("packets_received") > 50, 30)
        except TimeoutException:
            pass
        say("media:", self.text("dtls_state"), "sent", self.number("packets_sent"),
            "received", self.number("packets_received"))

    def click(self, element_id):
        self.driver.find_element(By.ID, element_id).click()

    def log(self):
        say("page log:", self.text("phone_log").replace("\n", " | "))


def log_in(driver, url, account, password):
    wait = WebDriverWait(driver, 30, ignored_exceptions=(StaleElementReferenceException,))
    driver.get(url + "/")
    wait.until(expected_conditions.presence_of_element_located((By.ID, "login_account")))
    driver.find_element(By.ID, "login_account").send_keys(account)
    driver.find_element(By.ID, "login_password").send_keys(password)
    driver.find_element(By.ID, "login_submit").click()
    wait.until(expected_conditions.presence_of_element_located((By.ID, "start_title")))
    driver.get(url + "/webphone.htm")
    wait.until(expected_conditions.presence_of_element_located((By.ID, "call_state")))


def call(p, number):
    field = p.driver.find_element(By.ID, "phone_to")
    field.send_keys(number)
    p.click("phone_call")
    p.state_is("connected")
    say("connected")
    p.media_flows()
    p.driver.find_element(By.CSS_SELECTOR, "#keypad button[data-key='5']").click()
    p.click("phone_hangup")
    ended(p, "hung-up")
    say("hung up")


def offered(p, count):
    """The page has been offered its count-th call (a cancelled one may
    ring only for a moment)."""
    p.wait(lambda d: p.number("calls_offered") >= count, 60)
    say("ringing", count)


def ended(p, reason):
    p.wait(lambda d: p.text("call_state") == "idle" and p.text("call_end") == reason, 60)


def answer(p):
    offered(p, 1)
    p.state_is("ringing")
    p.click("phone_answer")
    p.state_is("connected")
    say("answered")
    p.media_flows()
    ended(p, "far-end")
    say("ended by the far end")
    offered(p, 2)
    ended(p, "cancelled")
    say("cancelled")
    offered(p, 3)
    p.state_is("ringing")
    p.click("phone_busy")
    ended(p, "busy")
    say("busy")


def main():
    url, account, password, mode = sys.argv[1:5]
    driver = start_chromium()
    p = phone(driver)
    try:
        log_in(driver, url, account, password)
        p.wait(lambda d: p.text("ws_state") == "open" and p.text("reg_state") == "registered")
        say("registered")
        if mode == "call":
            call(p, sys.argv[5])
        else:
            answer(p)
    except TimeoutException:
        say("timed out at call state", p.text("call_state"))
    finally:
        try:
            p.log()
        finally:
            driver.quit()


if __name__ == "__main__":
    main()
