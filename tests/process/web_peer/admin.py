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
prints "account row: <cells>" for each row of the account list. In
example.test it then opens the trunk's form, adds a dial plan entry, an
address-book entry and a music-on-hold source that carry the probe, and
visits every domain page ("page: <file> <probe> x=<type>"). Last, other.test
gets an administrator, who asks for example.test's trunk, button profile,
dial plan and address-book entry by id ("tenant: ..." lines).
"""
import json
import sys

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.common.exceptions import StaleElementReferenceException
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


def visit(driver, wait, url, page, element):
    driver.get(url + "/" + page)
    wait.until(expected_conditions.presence_of_element_located((By.ID, element)))
    print("page:", page.split("?")[0], shown(driver),
          "x=" + driver.execute_script("return typeof window.x"))


def trunk_form(driver, wait):
    """Opens the trunk from the list; the stored password is not shown."""
    driver.find_element(By.PARTIAL_LINK_TEXT, "carrier").click()
    wait.until(expected_conditions.presence_of_element_located((By.ID, "trunk_edit")))
    trunk = driver.current_url.split("trunk=")[1]
    text = driver.find_element(By.ID, "trunk_settings").get_attribute("value")
    print("trunk form:", driver.find_element(By.ID, "trunk_name").get_attribute("value"),
          "password=[%s]" % driver.find_element(By.ID, "trunk_password").get_attribute("value"),
          "masked" if "RegPass: ********" in text else "unmasked",
          "secret" if "trunk-secret-9" in driver.page_source else "no secret")
    # Saving other values keeps the stored password: the empty field is
    # left out.
    driver.find_element(By.ID, "trunk_send").send_keys("100")
    driver.find_element(By.ID, "save_trunk").click()
    wait.until(expected_conditions.presence_of_element_located((By.ID, "trunk_edit")))
    return trunk


def dial_plan(driver, wait, url):
    visit(driver, wait, url, "dom_dialplans.htm", "new_plan")
    driver.find_element(By.ID, "plan_name").send_keys("local")
    driver.find_element(By.ID, "add_plan").click()
    wait.until(lambda d: d.find_elements(By.LINK_TEXT, "local"))
    driver.find_element(By.LINK_TEXT, "local").click()
    wait.until(expected_conditions.presence_of_element_located((By.ID, "plan_entries")))
    plan = driver.current_url.split("dialplan=")[1]
    Select(driver.find_element(By.NAME, "dpb0")).select_by_value("-")
    driver.find_element(By.NAME, "dpc0").send_keys(PROBE)
    driver.find_element(By.NAME, "dpd0").send_keys("1;2")
    driver.find_element(By.ID, "save_entries").click()
    wait.until(lambda d: d.find_elements(By.NAME, "dpc1"))
    print("dial entry:", driver.find_element(By.NAME, "dpc1").get_attribute("value") == PROBE,
          PROBE in driver.find_element(By.ID, "plan_csv").get_attribute("value"),
          "x=" + driver.execute_script("return typeof window.x"))
    return plan


def address_entry(driver, wait, url):
    visit(driver, wait, url, "dom_adrbook.htm", "adrbook_edit")
    driver.find_element(By.ID, "entry_number").send_keys("5550123")
    driver.find_element(By.ID, "entry_first").send_keys(PROBE)
    driver.find_element(By.ID, "entry_last").send_keys("Shared")
    driver.find_element(By.ID, "save_adrbook").click()
    wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "#adrbook_list tbody a"))
    link = driver.find_element(By.CSS_SELECTOR, "#adrbook_list tbody a").get_attribute("href")
    print("adrbook:", shown(driver), "x=" + driver.execute_script("return typeof window.x"))
    return link.split("adrbook=")[1]


def moh_source(driver, wait, url):
    visit(driver, wait, url, "dom_moh.htm", "moh_edit")
    driver.find_element(By.ID, "moh_name").send_keys(PROBE)
    driver.find_element(By.ID, "moh_type").send_keys("file")
    driver.find_element(By.ID, "moh_file").send_keys("hold.wav")
    Select(driver.find_element(By.ID, "moh_domain")).select_by_visible_text("example.test")
    driver.find_element(By.ID, "save_moh").click()
    wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "#moh_list tbody tr"))
    print("moh:", shown(driver), "x=" + driver.execute_script("return typeof window.x"))


def button_profile(driver, wait, url):
    visit(driver, wait, url, "dom_buttons.htm", "new_profile")
    driver.find_element(By.ID, "profile_name").send_keys("desk")
    driver.find_element(By.ID, "add_profile").click()
    wait.until(lambda d: any(o.text == "desk" for o in
                             d.find_elements(By.CSS_SELECTOR, "#button option")))
    options = [o.get_attribute("value") for o in
               driver.find_elements(By.CSS_SELECTOR, "#button option")]
    profile = [v for v in options if v not in ("", "0")][0]
    driver.get(url + "/dom_buttons.htm?button=" + profile)
    wait.until(expected_conditions.presence_of_element_located((By.ID, "profile_buttons")))
    text = driver.find_element(By.ID, "profile_buttons").get_attribute("value")
    print("buttons:", "lines=%d" % len([l for l in text.split("\n") if l]))
    # The key editor: a new key typed into its empty row and saved.
    driver.find_element(By.NAME, "a0").send_keys("3")
    Select(driver.find_element(By.NAME, "b0")).select_by_value("speed")
    driver.find_element(By.NAME, "c0").send_keys("40")
    driver.find_element(By.NAME, "l0").send_keys(PROBE)
    driver.find_element(By.ID, "save_keys").click()
    wait.until(lambda d: "P3" in [c.text for c in d.find_elements(By.CSS_SELECTOR, "#keys td")])
    labels = [i.get_attribute("value") for i in
              driver.find_elements(By.CSS_SELECTOR, "#keys input[name^='l']")]
    text = driver.find_element(By.ID, "profile_buttons").get_attribute("value")
    print("keys:", "label" if PROBE in labels else "no label", "lines=%d" %
          len([l for l in text.split("\n") if l]),
          "x=" + driver.execute_script("return typeof window.x"))
    return profile


def other_administrator(driver, wait, url):
    """The system administrator names an administrator of other.test."""
    answer = driver.execute_async_script(
        "var done = arguments[arguments.length - 1];"
        "fetch('/rest/domain/other.test/config', {method: 'PUT', body: arguments[0]})"
        ".then(function (r) { return r.text(); }).then(done, function (e) { done('' + e); });",
        json.dumps({"admins": [{"name": "boss", "password": "Other-Boss-77!"}]}))
    print("other admin:", answer)


def tenant_probes(driver, wait, url, ids):
    driver.get(url + "/dom_trunk_edit.htm?trunk=" + ids["trunk"])
    wait.until(expected_conditions.presence_of_element_located((By.ID, "trunk_edit")))
    print("tenant: trunk name=[%s] text=[%s]" % (
        driver.find_element(By.ID, "trunk_name").get_attribute("value"),
        driver.find_element(By.ID, "trunk_settings").get_attribute("value")),
        "carrier" in driver.page_source)
    driver.get(url + "/dom_buttons.htm?button=" + ids["profile"])
    wait.until(expected_conditions.presence_of_element_located((By.ID, "profile_buttons")))
    print("tenant: buttons text=[%s] keys=%d" % (
          driver.find_element(By.ID, "profile_buttons").get_attribute("value"),
          len(driver.find_elements(By.CSS_SELECTOR, "#keys tbody tr"))))
    driver.get(url + "/dom_dialplan_edit.htm?dialplan=" + ids["plan"])
    wait.until(expected_conditions.presence_of_element_located((By.ID, "plan_entries")))
    print("tenant: dial plan name=[%s] entries=%d text=[%s]" % (
        driver.find_element(By.ID, "plan_name").get_attribute("value"),
        len(driver.find_elements(By.CSS_SELECTOR, "#dial_plan_entries tbody tr")),
        driver.find_element(By.ID, "plan_csv").get_attribute("value")))
    driver.get(url + "/dom_adrbook.htm?adrbook=" + ids["adrbook"])
    wait.until(expected_conditions.presence_of_element_located((By.ID, "adrbook_edit")))
    print("tenant: adrbook first=[%s] number=[%s] rows=%d" % (
        driver.find_element(By.ID, "entry_first").get_attribute("value"),
        driver.find_element(By.ID, "entry_number").get_attribute("value"),
        len(driver.find_elements(By.CSS_SELECTOR, "#adrbook_list tbody tr"))))
    driver.get(url + "/dom_moh.htm")
    wait.until(expected_conditions.presence_of_element_located((By.ID, "moh_list")))
    print("tenant: moh", "hold.wav" in driver.page_source, PROBE in driver.page_source)


def main():
    url, password, proxy = sys.argv[1:4]
    driver = start_chromium()
    try:
        wait = WebDriverWait(driver, 30, ignored_exceptions=(StaleElementReferenceException,))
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
        ids = {}
        driver.get(url + "/dom_trunks.htm")
        ids["trunk"] = trunk_form(driver, wait)
        ids["plan"] = dial_plan(driver, wait, url)
        ids["adrbook"] = address_entry(driver, wait, url)
        moh_source(driver, wait, url)
        ids["profile"] = button_profile(driver, wait, url)
        for page, element in (("dom_index.htm", "start_title"), ("dom_accounts.htm", "new_account"),
                              ("dom_trunks.htm", "new_trunk"),
                              ("dom_trunk_edit.htm?trunk=" + ids["trunk"], "trunk_edit"),
                              ("dom_dialplans.htm", "new_plan"),
                              ("dom_dialplan_edit.htm?dialplan=" + ids["plan"], "plan_entries"),
                              ("dom_buttons.htm?button=" + ids["profile"], "profile_buttons"),
                              ("dom_adrbook.htm", "adrbook_edit"), ("dom_moh.htm", "moh_list"),
                              ("reg_domains.htm", "new_domain")):
            visit(driver, wait, url, page, element)
        other_administrator(driver, wait, url)
        driver.find_element(By.ID, "logout").click()
        wait.until(expected_conditions.presence_of_element_located((By.ID, "login_account")))
        print("logged out")
        log_in(driver, wait, url, "boss@other.test", "Other-Boss-77!")
        print("other login:", driver.current_url.split("/")[-1])
        tenant_probes(driver, wait, url, ids)
    finally:
        driver.quit()


if __name__ == "__main__":
    main()
