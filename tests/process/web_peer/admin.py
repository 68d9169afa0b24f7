#!/usr/bin/env python3
"""Headless chromium administers a fresh system through its pages.

    admin.py URL PASSWORD
Logs in as the built-in administrator, creates the domains "example.test"
(alias "ex.test") and "other.test" on reg_domains.htm and switches into
example.test, where it creates the trunk "carrier" of type register towards
the proxy given. Prints one line per step: "created: <word shown>",
"domain row: <cells>" for each row of the domain table, "switched: <title>",
"trunk row: <cells>" for each row of the trunk table; then it creates the
extensions 40 and 41 with the passwords typed and 42 with empty ones, and
prints "account row: <cells>" for each row of the account list.
"""
import sys

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import Select, WebDriverWait


PROBE = "\"'><script>window.x=1</script>"


def shown(driver):
    """Whether the probe stands on the page as text and did not run."""
    text = driver.execute_script("return document.body.innerText.includes(arguments[0])", PROBE)
    ran = driver.execute_script("return typeof window.x") != "undefined"
    return ("TEXT" if text else "MISSING") + (" RAN" if ran else "")


def start_chromium():
    options = webdriver.ChromeOptions()
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"):
        options.add_argument(argument)
    options.binary_location = "/usr/bin/chromium"
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def log_in(driver, wait, url, account, password):
    driver.get(url + "/")
    wait.until(expected_conditions.presence_of_element_located((By.ID, "login_account")))
    driver.find_element(By.ID, "login_account").send_keys(account)
    driver.find_element(By.ID, "login_password").send_keys(password)
    driver.find_element(By.ID, "login_submit").click()
    wait.until(expected_conditions.presence_of_element_located((By.ID, "start_title")))


def create_domain(driver, wait, name, aliases):
    """Types the names, sends the form by keyboard and waits for the answer
    and for the table to hold the name."""
    result = driver.find_element(By.ID, "domain_result")
    driver.execute_script("arguments[0].textContent = ''", result)
    field = driver.find_element(By.ID, "domain_name")
    field.clear()
    field.send_keys(name)
    other = driver.find_element(By.ID, "domain_aliases")
    other.clear()
    other.send_keys(aliases)
    other.send_keys("\n")
    wait.until(lambda d: d.find_element(By.ID, "domain_result").text != "")
    wait.until(lambda d: any(c.text == name for c in
                             d.find_elements(By.CSS_SELECTOR, "#domain_list tbody td")))
    print("created:", driver.find_element(By.ID, "domain_result").text)


def domain_rows(driver):
    for row in driver.find_elements(By.CSS_SELECTOR, "#domain_list tbody tr"):
        cells = [c.text.strip() for c in row.find_elements(By.TAG_NAME, "td")]
        print("domain row:", " | ".join(cells))


def add_trunk(driver, wait, url, name, proxy):
    driver.get(url + "/dom_trunks.htm")
    wait.until(expected_conditions.presence_of_element_located((By.ID, "new_trunk")))
    before = len(driver.find_elements(By.CSS_SELECTOR, "#trunk_list tbody tr"))
    driver.find_element(By.ID, "trunk_name").send_keys(name)
    Select(driver.find_element(By.ID, "trunk_type")).select_by_value("register")
    driver.find_element(By.ID, "trunk_proxy").send_keys(proxy)
    driver.find_element(By.ID, "trunk_account").send_keys("7000@carrier.test")
    driver.find_element(By.ID, "trunk_password").send_keys("trunk-secret-9")
    driver.find_element(By.ID, "add_trunk").click()
    wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#trunk_list tbody tr")) > before)
    for row in driver.find_elements(By.CSS_SELECTOR, "#trunk_list tbody tr"):
        cells = [c.text.strip() for c in row.find_elements(By.TAG_NAME, "td")]
        print("trunk row:", " | ".join(cells))
    print("x:", driver.execute_script("return typeof window.x"))


def add_account(driver, wait, url, extension, first, last, sip_password, web_password):
    driver.get(url + "/dom_accounts.htm")
    wait.until(expected_conditions.presence_of_element_located((By.ID, "new_account")))
    before = len(driver.find_elements(By.CSS_SELECTOR, "#account_list tbody tr"))
    for field, value in (("account_ext", extension), ("first_name", first), ("last_name", last),
                         ("sip_password", sip_password), ("web_password", web_password)):
        driver.find_element(By.ID, field).send_keys(value)
    driver.find_element(By.ID, "add_account").click()
    wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#account_list tbody tr")) > before)


def edit_account(driver, wait):
    """Opens extension 40 from the list, renames it and reads the form again."""
    row = [r for r in driver.find_elements(By.CSS_SELECTOR, "#account_list tbody tr")
           if r.find_element(By.TAG_NAME, "td").text == "40"][0]
    row.find_element(By.TAG_NAME, "a").click()
    wait.until(expected_conditions.presence_of_element_located((By.ID, "account_edit")))
    field = driver.find_element(By.ID, "first_name")
    print("edit form:", field.get_attribute("value"),
          "zones=%d" % len(driver.find_elements(By.CSS_SELECTOR, "select[id='extensions:tz'] option")),
          "languages=" + ",".join(o.text for o in driver.find_elements(By.CSS_SELECTOR, "#lang_web option")))
    field.clear()
    field.send_keys("Ada <B>")
    Select(driver.find_element(By.ID, "lang_web")).select_by_value("de")
    driver.find_element(By.ID, "save_account").click()
    wait.until(expected_conditions.presence_of_element_located((By.ID, "account_edit")))
    driver.get(driver.current_url.split("?")[0])
    wait.until(expected_conditions.presence_of_element_located((By.ID, "account_edit")))
    print("saved:", driver.find_element(By.ID, "first_name").get_attribute("value"),
          Select(driver.find_element(By.ID, "lang_web")).first_selected_option.get_attribute("value"))


def main():
    url, password, proxy = sys.argv[1:4]
    driver = start_chromium()
    try:
        wait = WebDriverWait(driver, 30)
        log_in(driver, wait, url, "admin", password)
        driver.get(url + "/reg_domains.htm")
        wait.until(expected_conditions.presence_of_element_located((By.ID, "new_domain")))
        create_domain(driver, wait, "example.test", "ex.test")
        create_domain(driver, wait, "other.test", "")
        create_domain(driver, wait, "other.test", "")
        domain_rows(driver)
        print("x:", driver.execute_script("return typeof window.x"))
        driver.find_element(By.LINK_TEXT, "example.test").click()
        wait.until(expected_conditions.presence_of_element_located((By.ID, "start_title")))
        print("switched:", driver.current_url.split("/")[-1],
              driver.find_element(By.ID, "start_title").text)
        add_trunk(driver, wait, url, "carrier", proxy)
        add_account(driver, wait, url, "40", "Ada", "Lovelace", "sip-40-Secret!", "web-40-Secret!")
        add_account(driver, wait, url, "41", "Alan", "Turing", "sip-41-Secret!", "web-41-Secret!")
        add_account(driver, wait, url, "42", "", PROBE, "", "")
        for row in driver.find_elements(By.CSS_SELECTOR, "#account_list tbody tr"):
            cells = [c.text.strip() for c in row.find_elements(By.TAG_NAME, "td")]
            print("account row:", " | ".join(cells))
        print("x:", driver.execute_script("return typeof window.x"))
        print("account probe:", shown(driver))
        edit_account(driver, wait)
        driver.find_element(By.ID, "logout").click()
        wait.until(expected_conditions.presence_of_element_located((By.ID, "login_account")))
        print("logged out")
    finally:
        driver.quit()


if __name__ == "__main__":
    main()
