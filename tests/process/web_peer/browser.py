#!/usr/bin/env python3
"""Headless chromium logs in over HTTPS, reads the start page and logs out.

    browser.py URL ACCOUNT PASSWORD
Prints "title: <start page title>" and "after logout: <field found>".
"""
import sys

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import WebDriverWait


def start_chromium():
    """Headless chromium that takes the daemon's self-signed certificate."""
    options = webdriver.ChromeOptions()
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--ignore-certificate-errors"):
        options.add_argument(argument)
    options.accept_insecure_certs = True
    options.binary_location = "/usr/bin/chromium"
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def main():
    url, account, password = sys.argv[1:4]
    driver = start_chromium()
    try:
        wait = WebDriverWait(driver, 30, ignored_exceptions=(StaleElementReferenceException,))
        driver.get(url)
        wait.until(expected_conditions.presence_of_element_located((By.ID, "login_account")))
        driver.find_element(By.ID, "login_account").send_keys(account)
        driver.find_element(By.ID, "login_password").send_keys(password)
        driver.find_element(By.ID, "login_submit").click()
        wait.until(expected_conditions.presence_of_element_located((By.ID, "start_title")))
        print("title:", driver.find_element(By.ID, "start_title").text)
        cookies = driver.get_cookies()
        print("cookie:", [(c["name"], c.get("httpOnly"), c.get("secure"), c.get("sameSite"))
                          for c in cookies])
        driver.find_element(By.ID, "logout").click()
        wait.until(expected_conditions.presence_of_element_located((By.ID, "login_account")))
        print("after logout:", driver.current_url.endswith("/welcome.htm"))
    finally:
        driver.quit()


if __name__ == "__main__":
    main()
