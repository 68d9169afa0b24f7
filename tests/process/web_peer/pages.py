#!/usr/bin/env python3
"""Headless chromium logs in and walks the web pages.

    pages.py URL ACCOUNT PASSWORD LANGUAGE PAGE...
Logs in through the login form with the language, then for each page prints
"PAGE STATUS tags=N images=OK|BROKEN x=UNDEFINED|SET probe=TEXT|NONE" (TEXT
when the page shows "<script>window.x=1</script>" as text), and for the first page
"menu: <labels of the menu>".
"""
import sys

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import Select, WebDriverWait


def main():
    url, account, password, language = sys.argv[1:5]
    pages = sys.argv[5:]
    options = webdriver.ChromeOptions()
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--ignore-certificate-errors"):
        options.add_argument(argument)
    options.accept_insecure_certs = True
    options.binary_location = "/usr/bin/chromium"
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    try:
        wait = WebDriverWait(driver, 30, ignored_exceptions=(StaleElementReferenceException,))
        driver.get(url + "/")
        wait.until(expected_conditions.presence_of_element_located((By.ID, "login_account")))
        driver.find_element(By.ID, "login_account").send_keys(account)
        driver.find_element(By.ID, "login_password").send_keys(password)
        Select(driver.find_element(By.ID, "lang")).select_by_value(language)
        driver.find_element(By.ID, "login_submit").click()
        wait.until(expected_conditions.presence_of_element_located((By.ID, "start_title")))
        first = True
        for page in pages:
            status = driver.execute_script(
                "return fetch(arguments[0], {credentials: 'same-origin'}).then(r => r.status)",
                url + "/" + page)
            driver.get(url + "/" + page)
            wait.until(lambda d: d.execute_script("return document.readyState") == "complete")
            html = driver.page_source
            tags = html.count("{ssi") + html.count("{lng")
            images = driver.execute_script(
                "return Array.from(document.images).every(i => i.complete && i.naturalWidth > 0)")
            x = driver.execute_script("return typeof window.x")
            shown = driver.execute_script(
                "return document.body.innerText.includes('<script>window.x=1</script>') || "
                "Array.from(document.querySelectorAll('input')).some("
                "i => i.value.includes('<script>window.x=1</script>'))")
            print(page, status, "tags=%d" % tags, "images=" + ("OK" if images else "BROKEN"),
                  "x=" + ("UNDEFINED" if x == "undefined" else "SET"),
                  "probe=" + ("TEXT" if shown else "NONE"))
            if first and status == 200:
                labels = [a.text for a in driver.find_elements(By.CSS_SELECTOR, "#menu a")]
                print("menu:", " | ".join(labels))
                first = False
    finally:
        driver.quit()


if __name__ == "__main__":
    main()
