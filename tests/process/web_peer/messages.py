#!/usr/bin/env python3
"""Headless chromium logs in as an extension, plays the first message of
usr_messages.htm to its end, then follows a click-to-dial link from a page of
another origin.

    messages.py URL ACCOUNT PASSWORD OTHER_ORIGIN_PAGE
Prints "ended: <true|false>", "duration: <seconds>" and "cross-site: <heading>".
"""
import sys

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import WebDriverWait


def start_chromium():
    options = webdriver.ChromeOptions()
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--autoplay-policy=no-user-gesture-required", "--mute-audio"):
        options.add_argument(argument)
    options.binary_location = "/usr/bin/chromium"
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


# Plays the element and answers when "ended" (or an error) fires.
PLAY = """
var done = arguments[arguments.length - 1];
var player = document.querySelector("#messages audio");
if (!player) { done("no audio element"); return; }
player.addEventListener("ended", function () { done("ended " + player.duration); });
player.addEventListener("error", function () { done("error " + (player.error && player.error.code)); });
player.play().catch(function (e) { done("refused " + e); });
"""


def main():
    url, account, password, other_page = sys.argv[1:5]
    driver = start_chromium()
    try:
        driver.set_script_timeout(30)
        wait = WebDriverWait(driver, 30, ignored_exceptions=(StaleElementReferenceException,))
        driver.get(url)
        wait.until(expected_conditions.presence_of_element_located((By.ID, "login_account")))
        driver.find_element(By.ID, "login_account").send_keys(account)
        driver.find_element(By.ID, "login_password").send_keys(password)
        driver.find_element(By.ID, "login_submit").click()
        wait.until(expected_conditions.presence_of_element_located((By.ID, "start_title")))
        driver.get(url + "/usr_messages.htm")
        wait.until(expected_conditions.presence_of_element_located((By.CSS_SELECTOR,
                                                                    "#messages audio")))
        result = driver.execute_async_script(PLAY)
        words = str(result).split(" ")
        print("ended:", "true" if words[0] == "ended" else "false " + str(result))
        if words[0] == "ended":
            print("duration:", words[1])
        driver.get(other_page)
        wait.until(expected_conditions.presence_of_element_located((By.ID, "dial")))
        driver.find_element(By.ID, "dial").click()
        wait.until(expected_conditions.presence_of_element_located((By.TAG_NAME, "h1")))
        print("cross-site:", driver.find_element(By.TAG_NAME, "h1").text)
    finally:
        driver.quit()


if __name__ == "__main__":
    main()
