#!/usr/bin/python3
"""The explorer's page in headless Chromium: it loads, a slider moved redraws the chart with new
data from the server, stale answers are dropped, a measurements file is overlaid, a fit is run and
its estimates used, a refused value is said, and the server listens on the loopback only.

Run by ctest as explore.browser; exits 77 (skipped) only when Chromium, its driver or Selenium is
not installed. --screenshot PATH also saves a picture of the page.
"""

import argparse
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

SKIP = 77
CHROMEDRIVER = "/usr/bin/chromedriver"


def skip_unless_browser():
    missing = []
    if shutil.which("chromium") is None:
        missing.append("chromium")
    if not os.path.exists(CHROMEDRIVER):
        missing.append("chromium-driver (" + CHROMEDRIVER + ")")
    try:
        import selenium  # noqa: F401
    except ImportError:
        missing.append("python3-selenium")
    if missing:
        print("SKIPPED: the browser test needs " + ", ".join(missing) + "; scripts/bootstrap installs them")
        sys.exit(SKIP)


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)
    print("ok:", what)


def stop_server(server, timeout):
    """Asks the explorer to stop, and kills it if it has not within `timeout` seconds."""
    server.terminate()
    try:
        server.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        server.kill()
        server.wait()


def wait_for(driver, script, what, timeout=30.0):
    """Polls a JavaScript expression until it is truthy; its value."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = driver.execute_script("return " + script)
        if value:
            return value
        time.sleep(0.05)
    raise Failure("timed out waiting for " + what + " (" + script + ")")


def headless_chromium(profile, window="1500,1000", *more):
    """Debian's Chromium, headless, through its driver, with a profile of its own and none of the
    background connections that a closed network refuses."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--window-size=" + window, "--user-data-dir=" + profile, "--no-first-run",
                     "--disable-extensions", "--disable-background-networking") + more:
        options.add_argument(argument)
    return webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)


def loopback_listeners(port):
    """The local addresses listening on the port, from /proc/net/tcp and tcp6."""
    found = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        if not os.path.exists(table):
            continue
        with open(table) as lines:
            next(lines)
            for line in lines:
                fields = line.split()
                local, state = fields[1], fields[3]
                address, hex_port = local.split(":")
                if state == "0A" and int(hex_port, 16) == port:
                    found.append(address)
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--explorer", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--screenshot")
    args = parser.parse_args()
    skip_unless_browser()

    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys

    source = pathlib.Path(args.source).resolve()
    measurements = source / "examples/fit/chamber-measurements.csv"
    started = time.monotonic()
    server = subprocess.Popen([str(pathlib.Path(args.explorer).resolve()), "examples/fit/fit-run.toml", "--port", "0",
                               "--no-browser"], cwd=source, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    driver = None
    profile = tempfile.mkdtemp(prefix="flowchamber-explore-browser-")
    try:
        first = server.stdout.readline()
        match = re.fullmatch(r"flowchamber-explore: serving (http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{48}))\n", first)
        check(match is not None, "first line names the address with its token: " + first.strip())
        url, port, token = match.group(1), int(match.group(2)), match.group(3)
        refused = urllib.request.Request("http://127.0.0.1:%d/api/start" % port)
        try:
            urllib.request.urlopen(refused, timeout=10)
            check(False, "the start values refused without the token")
        except urllib.error.HTTPError as error:
            check(error.code == 403, "the start values refused without the token (HTTP %d)" % error.code)
        check(loopback_listeners(port) == ["0100007F"], "listening on 127.0.0.1 only, not on any other address")

        driver = headless_chromium(profile)
        driver.set_script_timeout(30)
        driver.get(url)
        wait_for(driver, "window.explorer && window.explorer.a !== null", "the first curves")
        check(driver.execute_script("return typeof Chart") == "function", "Chart.js loaded from the explorer itself")
        cookies = {c["name"]: c for c in driver.get_cookies()}
        kept = cookies.get("flowchamber-explore-%d" % port)
        check(kept is not None and kept["value"] == token and kept["httpOnly"] and kept.get("sameSite") == "Strict",
              "the page keeps the token in an HttpOnly, SameSite=Strict cookie")
        check(driver.execute_script("return location.search") == "" and token not in driver.execute_script("return document.cookie"),
              "the token out of the address bar and out of the page's scripts' reach")
        check(driver.find_element(By.ID, "source").text.endswith("fit-run.toml"), "values from the config given at start")
        adherent = "window.explorer.charts.time.data.datasets[1].data.map(p => p.y)"
        before = driver.execute_script("return " + adherent)
        check(len(before) > 50 and all(y is not None for y in before), "adherent cells over time drawn (%d points)" % len(before))
        theta_ra = float(driver.find_element(By.ID, "value-theta_ra_per_m").get_attribute("value"))

        # Moving the slider: the number follows, a request goes out, and the chart's data change.
        applied = driver.execute_script("return window.explorer.applied")
        slider = driver.find_element(By.ID, "slider-theta_ra_per_m")
        for _ in range(40):
            slider.send_keys(Keys.ARROW_RIGHT)
        moved = float(driver.find_element(By.ID, "value-theta_ra_per_m").get_attribute("value"))
        check(moved > theta_ra, "the Θ_ra slider moved the value from %g to %g" % (theta_ra, moved))
        wait_for(driver, "window.explorer.applied > %d && window.explorer.controller === null" % applied, "the new curves")
        # The curves drawn are those of the value shown, whatever order the answers came in.
        wait_for(driver, "window.explorer.a.rows[0][1] === Number(document.getElementById('value-theta_ra_per_m').value)",
                 "the curves of the last value")
        after = driver.execute_script("return " + adherent)
        check(len(after) == len(before) and after[-1] > before[-1] * 1.05,
              "more adhesion drawn after raising Θ_ra: %g -> %g cells/cm² at the end" % (before[-1], after[-1]))
        # Twenty moves within one task of the page, faster than any answer: each request cancels
        # the one before, and only the last value's curves are drawn.
        aborted = driver.execute_script("return window.explorer.requests.aborted")
        driver.execute_script("""
            const slider = document.getElementById('slider-theta_ra_per_m');
            for (let k = 0; k < 20; k++) {
                slider.value = Number(slider.value) + (k % 2 ? 7 : -5);
                slider.dispatchEvent(new Event('input'));
            }""")
        wait_for(driver, "window.explorer.controller === null && window.explorer.a.rows[0][1] === "
                         "Number(document.getElementById('value-theta_ra_per_m').value)", "the curves of the last of quick moves")
        requests = driver.execute_script("return window.explorer.requests")
        check(requests["aborted"] - aborted >= 19, "earlier requests cancelled while the slider moved quickly (%s)" % requests)
        # While the slider moves the answers are previews on the dialogue's grid, said so; let go, the
        # refined answer replaces them.
        check(driver.execute_script("return window.explorer.a.preview") is True and
              "preview" in driver.find_element(By.ID, "status").text, "a preview while the slider moves")
        driver.execute_script("document.getElementById('slider-theta_ra_per_m').dispatchEvent(new Event('change'))")
        grid = wait_for(driver, "window.explorer.controller === null && window.explorer.a.preview === false && "
                                "window.explorer.a.rows[0][window.explorer.a.columns.indexOf('grid_points')]",
                        "the refined answer once the slider is let go")
        check(grid > 11, "the refined answer on a finer grid (%s points)" % grid)
        after = driver.execute_script("return " + adherent)

        # A refused value: the server's line is shown, and the field marked.
        shear = driver.find_element(By.ID, "value-shear_stress_dyn_per_cm2")
        shear.clear()
        shear.send_keys("-2")
        status = wait_for(driver, "document.getElementById('status').className === 'error' && "
                                  "document.getElementById('status').textContent", "the refusal")
        check("[flow] shear_stress_dyn_per_cm2: -2 is not allowed" in status, "the reader's line shown: " + status)
        check("invalid" in shear.get_attribute("class"), "the refused field marked")
        shear.clear()
        shear.send_keys("2")
        wait_for(driver, "document.getElementById('status').className === ''", "curves again")

        # The comparison set: B kept, then A moved, B drawn dashed.
        driver.find_element(By.ID, "keep-b").click()
        wait_for(driver, "window.explorer.charts.time.data.datasets[4].data.length > 0", "curves of B")
        b_curve = driver.execute_script("return window.explorer.charts.time.data.datasets[4].data.map(p => p.y)")
        for _ in range(20):
            slider.send_keys(Keys.ARROW_LEFT)
        wait_for(driver, "window.explorer.a.rows[0][1] === Number(document.getElementById('value-theta_ra_per_m').value)",
                 "the curves of A after B was kept")
        a_curve = driver.execute_script("return " + adherent)
        check(a_curve[-1] < b_curve[-1], "A and B differ: %g (A) < %g (B)" % (a_curve[-1], b_curve[-1]))

        # Measurements overlaid from a file chosen in the page.
        driver.find_element(By.ID, "measurements-file").send_keys(str(measurements))
        wait_for(driver, "window.explorer.measurements !== null && window.explorer.charts.time.data.datasets[7].data.length > 0",
                 "measured adherent cells drawn")
        shown = driver.execute_script("return window.explorer.charts.time.data.datasets.slice(6, 9).map(d => d.data.length)")
        check(shown == [30, 30, 30], "the 90 measurements (three replicate fields) at 2 dyn/cm² and x* = 0.5 drawn over the curves: %s" % shown)

        # A fit of Θ_fr alone, from three starts.
        for key in ("theta_fr_per_m", "theta_ra_per_m", "theta_cc", "theta_ar_per_s", "theta_rf_per_m"):
            box = driver.find_element(By.ID, "free-" + key)
            if box.is_selected() != (key == "theta_fr_per_m"):
                box.click()
        starts = driver.find_element(By.ID, "fit-starts")
        starts.clear()
        starts.send_keys("3")
        driver.find_element(By.ID, "fit-run").click()
        fit = wait_for(driver, "window.explorer.fit", "the fit", timeout=60)
        check("error" not in fit, "the fit answered: %s" % fit.get("error", "estimates"))
        estimate = fit["parameters"]["theta_fr_per_m"]["estimate"]
        check(fit["starts"] == 3 and 0.1 < estimate < 10000, "Θ_fr estimated: %g (%d starts)" % (estimate, fit["starts"]))
        table = driver.find_element(By.CSS_SELECTOR, "#fit-result table").text
        check("Θ_fr" in table and "95 % interval" in table, "estimates and intervals shown")
        driver.find_element(By.ID, "fit-use").click()
        wait_for(driver, "Math.abs(Number(document.getElementById('value-theta_fr_per_m').value) - %r) < 1e-9 * %r"
                 % (estimate, estimate), "the estimate in the Θ_fr field")
        print("ok: the estimate taken into the sliders")

        if args.screenshot:
            # The guide's picture: the three constants of the config's [fit] fitted, B the start values.
            for key in ("theta_ra_per_m", "theta_ar_per_s"):
                driver.find_element(By.ID, "free-" + key).click()
            driver.execute_script("window.explorer.fit = null")
            driver.find_element(By.ID, "fit-run").click()
            wait_for(driver, "window.explorer.fit", "the fit of three constants", timeout=120)
            driver.find_element(By.ID, "fit-use").click()
            time.sleep(0.5)
            wait_for(driver, "window.explorer.controller === null", "the curves of the estimates")
            time.sleep(0.3)
            driver.save_screenshot(args.screenshot)
            print("saved", args.screenshot)
    finally:
        if driver is not None:
            driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
        server.send_signal(signal.SIGINT)
        try:
            status = server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            status = None
        errors = server.stderr.read()
    check(status == 130 and errors.endswith("stopped by Ctrl+C\n"), "Ctrl+C stopped the server (status %s)" % status)
    print("1 passed, 0 failed (%.1f s)" % (time.monotonic() - started))


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        print("FAILED:", failure)
        print("0 passed, 1 failed")
        sys.exit(1)
