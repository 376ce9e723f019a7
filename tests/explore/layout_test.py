#!/usr/bin/python3
"""The explorer's page at the window widths people use (800, 1000, 1280 and 1920 px), in headless
Chromium, on the fit example with its measurements and a fit of three constants:
- no sideways scroll, and no two panels, charts or parts of an input row overlap;
- no label, legend, table cell or button is cut (what it holds fits its box: wrapped, not hidden);
- each chart's canvas is at least 250 px high;
- the labels, units and the fit's starts are those the server names (from the model's tables),
  the file field names the loaded file, the fit table has units and no number broken over lines,
  the fit's summary is the library's own text, the legends draw each entry as its marks are drawn,
  and a logarithmic axis can be switched on.

Run by ctest as explore.layout; exits 77 (skipped) only when Chromium, its driver or Selenium is
not installed. --screenshots DIR writes a picture of the whole page at each width
(explore-800.png ...) and, beside each, what it is drawn from (explore-800.txt: the page's text,
source and data), which scripts/readme-excerpts uses for the guides.
"""

import argparse
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from browser_test import Failure, check, headless_chromium, skip_unless_browser, stop_server, wait_for  # noqa: E402

WIDTHS = (800, 1000, 1280, 1920)
HEIGHT = 1000

# Boxes that must not overlap one another: the header, each fieldset of values, the view controls,
# each chart, the notes and each panel of the side.
PANELS = "header, #inputs > fieldset, .view, .chart, #notes, #side > fieldset, #version"

# Every element that holds words a person reads; each must show all it holds.
READ = "label, legend, th, td, button, output, .small, .fit-status p, #measurements-name, h1, #source"

LAYOUT_FAULTS = r"""
const boxes = (selected) => [...(typeof selected === 'string' ? document.querySelectorAll(selected) : selected)]
  .map((el) => ({ el, r: el.getBoundingClientRect() })).filter((b) => b.r.width > 0 && b.r.height > 0);
const name = (el) => el.id ? '#' + el.id : el.tagName.toLowerCase() + (el.className ? '.' + el.className : '') +
  ' "' + (el.textContent || '').trim().slice(0, 40) + '"';
const overlap = (p, q) => Math.min(p.right, q.right) - Math.max(p.left, q.left) > 1 &&
                          Math.min(p.bottom, q.bottom) - Math.max(p.top, q.top) > 1;
const faults = [];
const root = document.documentElement;
if (root.scrollWidth > window.innerWidth) faults.push(`the page scrolls sideways: ${root.scrollWidth} px in ${window.innerWidth}`);
const pairs = (list) => { for (let i = 0; i < list.length; i++) for (let j = i + 1; j < list.length; j++)
  if (overlap(list[i].r, list[j].r) && !list[i].el.contains(list[j].el) && !list[j].el.contains(list[i].el))
    faults.push('overlap: ' + name(list[i].el) + ' and ' + name(list[j].el)); };
pairs(boxes(arguments[0]));
for (const row of document.querySelectorAll('.field, .view')) pairs(boxes(row.children));
for (const { el, r } of boxes(arguments[1])) {
  const style = getComputedStyle(el);
  if (style.display === 'inline' || el.closest('canvas')) continue;
  if (el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1 && style.overflowY !== 'visible')
    faults.push(`cut: ${name(el)} holds ${el.scrollWidth} px in ${el.clientWidth}`);
  if (r.right > window.innerWidth + 1) faults.push(`beyond the window: ${name(el)}`);
}
for (const canvas of document.querySelectorAll('canvas'))
  if (canvas.getBoundingClientRect().height < 250) faults.push(`${canvas.id} is ${canvas.getBoundingClientRect().height} px high`);
for (const number of document.querySelectorAll('.number'))
  if (number.getClientRects().length > 1) faults.push(`the number ${number.textContent} is broken over lines`);
return faults;
"""

LEGEND_FAULTS = r"""
const faults = [];
for (const [along, chart] of Object.entries(window.explorer.charts)) {
  for (const item of chart.legend.legendItems) {
    const set = chart.data.datasets[item.datasetIndex];
    if (item.pointStyle !== set.pointStyle) faults.push(`${along}: "${item.text}" drawn as ${item.pointStyle}, its marks as ${set.pointStyle}`);
    if (JSON.stringify(item.lineDash || []) !== JSON.stringify(set.borderDash || []))
      faults.push(`${along}: "${item.text}" dashed ${JSON.stringify(item.lineDash)}, its line ${JSON.stringify(set.borderDash)}`);
  }
  if (!chart.legend.legendItems.some((item) => item.pointStyle === 'circle')) faults.push(`${along}: no measured points in the legend`);
}
return faults;
"""

FINGERPRINT = r"""
const page = document.documentElement.cloneNode(true);
page.querySelector('#status').textContent = '';
for (const canvas of page.querySelectorAll('canvas')) { canvas.removeAttribute('width'); canvas.removeAttribute('height'); canvas.removeAttribute('style'); }
return page.outerHTML + '\n' + JSON.stringify(window.explorer.a.rows) + '\n' + JSON.stringify(window.explorer.fit.parameters);
"""


def fetch(url, path):
    """A file of the page, asked for as a script asks: with the token the server printed."""
    token = urllib.parse.parse_qs(urllib.parse.urlsplit(url).query).get("token", [""])[0]
    request = urllib.request.Request(urllib.parse.urljoin(url, path),
                                     headers={"Authorization": "Bearer " + token} if token else {})
    with urllib.request.urlopen(request, timeout=30) as answer:
        return answer.read().decode()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--explorer", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--screenshots")
    args = parser.parse_args()
    skip_unless_browser()

    from selenium.webdriver.common.by import By

    source = pathlib.Path(args.source).resolve()
    shots = pathlib.Path(args.screenshots).resolve() if args.screenshots else None
    if shots:
        shots.mkdir(parents=True, exist_ok=True)
    server = subprocess.Popen([str(pathlib.Path(args.explorer).resolve()), "examples/fit/fit-run.toml",
                               "--measurements", "examples/fit/chamber-measurements.csv", "--port", "0", "--no-browser"],
                              cwd=source, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    driver = None
    profile = tempfile.mkdtemp(prefix="flowchamber-explore-layout-")
    try:
        first = server.stdout.readline()
        match = re.match(r"flowchamber-explore: serving (http://127\.0\.0\.1:\d+/\S*)", first)
        check(match is not None, "first line names the address: " + first.strip())
        url = match.group(1)
        driver = headless_chromium(profile, "1920,1000", "--hide-scrollbars", "--force-device-scale-factor=1", "--lang=en-GB")
        driver.get(url)
        wait_for(driver, "window.explorer && window.explorer.a && window.explorer.measurements", "the first curves")
        names = driver.execute_script("return window.explorer.start.names")

        # What the page shows comes from the server's names.
        for table in ("rates", "flow", "chamber"):
            for field in names[table]:
                label = driver.find_element(By.CSS_SELECTOR, "label[for='value-%s']" % field["key"]).text
                expected = field["label"] + (" (%s)" % field["unit"] if field["unit"] else "")
                if label != expected:
                    raise Failure("the label of %s is %r, the server names it %r" % (field["key"], label, expected))
        print("ok: every input labelled with the server's words and units")
        check(driver.find_element(By.ID, "fit-starts").get_attribute("value") == str(names["fit"]["starts"]),
              "the fit starts as flowchamber-fit does (%s starts)" % names["fit"]["starts"])
        check(driver.find_element(By.ID, "measurements-name").text == "examples/fit/chamber-measurements.csv",
              "the file field names the loaded file: " + driver.find_element(By.ID, "measurements-name").text)

        # The fit of the config's three constants, and its estimates drawn.
        driver.find_element(By.ID, "fit-run").click()
        wait_for(driver, "window.explorer.fit", "the fit", timeout=120)
        fit = driver.execute_script("return window.explorer.fit")
        check("error" not in fit, "the fit answered: " + str(fit.get("error")))
        header = driver.find_element(By.CSS_SELECTOR, "#fit-result table tr").text
        first_row = driver.find_elements(By.CSS_SELECTOR, "#fit-result table tr")[1].text
        check("(1/m)" in first_row and "95 % interval" in header, "the fit table names units: " + first_row)
        shown = [p.text for p in driver.find_elements(By.CSS_SELECTOR, "#fit-result .fit-status p")]
        library = [line for line in fit["table"].split("\n\n", 1)[1].splitlines() if line.strip()]
        check(shown == library, "the fit's summary is the library's own lines (%d)" % len(library))
        driver.find_element(By.ID, "fit-use").click()
        time.sleep(0.3)
        wait_for(driver, "window.explorer.controller === null && window.explorer.a && !window.explorer.a.preview",
                 "the curves of the estimates")

        log = driver.find_element(By.ID, "view-log")
        log.click()
        check(driver.execute_script("return Object.values(window.explorer.charts).every((c) => c.scales.y.type === 'logarithmic')"),
              "a logarithmic axis of cells, switched on")
        log.click()

        faults = []
        for width in WIDTHS:
            driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                   {"width": width, "height": HEIGHT, "deviceScaleFactor": 1, "mobile": False})
            time.sleep(0.4)  # the charts follow their boxes on the next frames
            found = driver.execute_script(LAYOUT_FAULTS, PANELS, READ) + driver.execute_script(LEGEND_FAULTS)
            faults += ["%d px: %s" % (width, fault) for fault in found]
            print(("ok: " if not found else "FAULTS: ") + "%d px wide, %d faults" % (width, len(found)))
            if shots:
                height = driver.execute_script("return document.documentElement.scrollHeight")
                driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                       {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
                time.sleep(0.4)
                driver.save_screenshot(str(shots / ("explore-%d.png" % width)))
                drawn_from = (driver.execute_script(FINGERPRINT) + "\n" + fetch(url, "explore.css") + fetch(url, "explore.js"))
                (shots / ("explore-%d.txt" % width)).write_text(drawn_from)
        if faults:
            raise Failure("the page does not read at every width:\n  " + "\n  ".join(faults))
        print("ok: no overlap, nothing cut and no sideways scroll at %s px" % ", ".join(map(str, WIDTHS)))
    finally:
        if driver is not None:
            driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
        stop_server(server, timeout=2)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        print("FAILED:", failure)
        print("0 passed, 1 failed")
        sys.exit(1)
