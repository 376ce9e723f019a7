#!/usr/bin/python3
"""The explorer's measurement plan in headless Chromium: the panel plans fields for the ticked
constants at the sliders' values, added to the measurements loaded, and shows the predicted
intervals now and with the plan: those /api/design gives for the same request.

Run by ctest as explore.browser_design_panel; exits 77 (skipped) when Chromium, its driver or Selenium is
not installed.
"""

import argparse
import json
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.request

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from browser_test import CHROMEDRIVER, Failure, check, skip_unless_browser, stop_server, wait_for  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--explorer", required=True)
    parser.add_argument("--source", required=True)
    args = parser.parse_args()
    skip_unless_browser()

    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By

    source = pathlib.Path(args.source).resolve()
    server = subprocess.Popen([str(pathlib.Path(args.explorer).resolve()), "examples/fit/fit-run.toml", "--measurements",
                               "examples/fit/chamber-measurements.csv", "--port", "0", "--no-browser"],
                              cwd=source, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    driver = None
    profile = tempfile.mkdtemp(prefix="flowchamber-explore-design-")
    try:
        first = server.stdout.readline()
        match = re.fullmatch(r"flowchamber-explore: serving (http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{48}))\n", first)
        check(match is not None, "first line names the address with its token: " + first.strip())
        url, port, token = match.group(1), int(match.group(2)), match.group(3)
        options = webdriver.ChromeOptions()
        for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                         "--window-size=1500,1000", "--user-data-dir=" + profile, "--no-first-run",
                         "--disable-extensions", "--disable-background-networking"):
            options.add_argument(argument)
        driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        driver.set_script_timeout(30)
        driver.get(url)
        wait_for(driver, "window.explorer && window.explorer.a !== null && window.explorer.measurements !== null",
                 "the first curves with the measurements")
        driver.find_element(By.ID, "design-run").click()
        wait_for(driver, "designPanel.answer !== null", "the plan", timeout=120)
        answer = driver.execute_script("return designPanel.answer")
        check("error" not in answer, "a plan was made: " + str(answer.get("error")))
        rows = driver.find_elements(By.CSS_SELECTOR, "#design-result table tr")
        check(len(rows) == 1 + 3, "one row per ticked constant (%d rows)" % (len(rows) - 1))
        header = rows[0].text
        check("now 95 %" in header and "planned 95 %" in header, "the intervals now and with the plan: " + header)
        check(answer["added"] == 20 and answer["measured"] == 270, "20 fields added to the 270 measurements loaded")
        # The same request to the API by hand gives the same plan.
        request = driver.execute_script("return {config: designConfig(), measurements: window.explorer.measurements.text}")
        post = urllib.request.Request("http://127.0.0.1:%d/api/design" % port, data=json.dumps(request).encode(),
                                      headers={"Content-Type": "application/json", "Authorization": "Bearer " + token})
        with urllib.request.urlopen(post, timeout=120) as response:
            again = json.load(response)
        check(again["proposed"] == answer["proposed"] and again["design"] == answer["design"],
              "the panel shows what /api/design answers")
        shown = rows[2].text
        ra = answer["proposed"]["parameters"]["theta_ra_per_m"]
        check(ra["pinned_down"] and "[" in shown, "Θ_ra's planned interval shown: " + shown)
        plan = driver.find_element(By.CSS_SELECTOR, "#design-result .fit-status").text
        check("field(s) to add" in plan and "dyn/cm²" in plan, "the plan in words: " + plan.splitlines()[0])
    finally:
        if driver is not None:
            driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
        stop_server(server, timeout=10)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        print("FAILED:", failure)
        print("0 passed, 1 failed")
        sys.exit(1)
