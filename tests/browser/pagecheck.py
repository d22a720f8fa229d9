#!/usr/bin/env python3
"""Loads one HTML page in headless Chromium, driven by chromedriver over its HTTP API on localhost, at a
phone's and a PC's size, and prints what a test needs to judge it, as JSON on standard output:

  for each size: the layout viewport's width and the document's scroll width (with every <details>
  closed and open), the figure tables (table[data-cifras]), the kiosk rows (tr[data-kiosco]), the page's
  text, how many script, img, iframe, object and embed elements and on* attributes the DOM holds, and a
  full-page screenshot in OUTDIR;
  and for the whole run: every console entry the browser logged and every URL it requested besides the
  page itself (from the performance log's Network.requestWillBeSent events).

  pagecheck.py PAGE OUTDIR PREFIX

Exit status 0 when the browser ran (the judging is the caller's), 3 when chromium or chromedriver is
missing, 1 on any other trouble. Only Debian's python3: no pip packages.
"""

import base64
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

SIZES = [
    # name, width, height, scale, mobile
    ("telefono", 390, 844, 2, True),
    ("pc", 1366, 768, 1, False),
]

# Headless and offline: without these Chromium tries to reach Google's hosts on its own.
CHROMIUM_ARGS = [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--disable-default-apps", "--disable-extensions", "--no-default-browser-check",
    "--disable-dev-shm-usage",
]

EXTRACT = r"""
const cells = r => [...r.cells].map(c => c.textContent.replace(/\s+/g, ' ').trim());
const onAttributes = [...document.querySelectorAll('*')]
    .reduce((n, e) => n + [...e.attributes].filter(a => a.name.toLowerCase().startsWith('on')).length, 0);
const measure = () => ({
    innerWidth: window.innerWidth,
    scrollWidth: Math.max(document.documentElement.scrollWidth, document.body.scrollWidth),
    wide: [...document.querySelectorAll('body *')]
        .filter(e => e.getBoundingClientRect().right > window.innerWidth + 0.5)
        .slice(0, 5).map(e => e.tagName + '.' + (typeof e.className === 'string' ? e.className : ''))
});
const closed = measure();
document.querySelectorAll('details').forEach(d => d.open = true);
const open = measure();
document.querySelectorAll('details').forEach(d => d.open = false);
return {
    closed, open,
    title: document.title,
    text: document.body.textContent,
    refresh: (document.querySelector('meta[http-equiv="refresh"]') || {}).content || null,
    counts: {
        script: document.querySelectorAll('script').length,
        img: document.querySelectorAll('img').length,
        iframe: document.querySelectorAll('iframe, object, embed').length,
        onAttributes
    },
    turnos: (document.querySelector('[data-turnos]') || {}).textContent || null,
    errores: (document.querySelector('[data-errores]') || {}).textContent || null,
    tables: [...document.querySelectorAll('table[data-cifras]')].map(t => ({
        cifras: t.dataset.cifras, local: t.dataset.local, rows: [...t.tBodies[0].rows].map(cells)})),
    kiosks: [...document.querySelectorAll('tr[data-kiosco]')].map(r => ({
        name: r.dataset.kiosco, level: r.className, cells: cells(r)})),
    kioskNote: (document.querySelector('#kioscos .nota') || {}).textContent || null,
    failures: [...document.querySelectorAll('table[data-fallas] tbody tr')].map(cells)
};
"""


class Driver:
    def __init__(self, port):
        self.base = "http://127.0.0.1:%d" % port
        self.session = None

    def call(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                return json.loads(response.read().decode())["value"]
        except urllib.error.HTTPError as error:
            raise RuntimeError("%s %s: %s" % (method, path, error.read().decode()[:2000]))

    def s(self, method, path, body=None, timeout=60):
        return self.call(method, "/session/%s%s" % (self.session, path), body, timeout)

    def cdp(self, command, params):
        return self.s("POST", "/goog/cdp/execute", {"cmd": command, "params": params})

    def log(self, kind):
        return self.s("POST", "/se/log", {"type": kind})


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def find(*candidates):
    for c in candidates:
        path = c if os.path.isabs(c) else shutil.which(c)
        if path and os.access(path, os.X_OK):
            return path
    return None


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    page, outdir, prefix = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3]
    chromium = find("/usr/lib/chromium/chromium", "chromium")
    chromedriver = find("chromedriver", "/usr/lib/chromium/chromedriver")
    if not chromium or not chromedriver:
        print("missing: %s" % ("chromium" if not chromium else "chromedriver (package chromium-driver)"),
              file=sys.stderr)
        return 3

    work = tempfile.mkdtemp(prefix="turnero-chromium-")
    port = free_port()
    driver_log = open(os.path.join(work, "chromedriver.log"), "w")
    process = subprocess.Popen([chromedriver, "--port=%d" % port, "--allowed-ips=127.0.0.1"],
                               stdout=driver_log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    driver = Driver(port)
    try:
        deadline = time.monotonic() + 30
        while True:
            try:
                if driver.call("GET", "/status", timeout=2).get("ready"):
                    break
            except (OSError, RuntimeError):
                pass
            if time.monotonic() > deadline or process.poll() is not None:
                raise RuntimeError("chromedriver did not start")
            time.sleep(0.2)

        caps = {"capabilities": {"alwaysMatch": {
            "browserName": "chrome",
            "goog:chromeOptions": {
                "binary": chromium,
                "args": CHROMIUM_ARGS + ["--user-data-dir=" + os.path.join(work, "profile")],
            },
            "goog:loggingPrefs": {"browser": "ALL", "performance": "ALL"},
            "pageLoadStrategy": "normal",
            "timeouts": {"pageLoad": 30000, "script": 30000},
        }}}
        driver.session = driver.call("POST", "/session", caps, timeout=90)["sessionId"]

        # What the browser did before the page (its own start page) is not the page's doing.
        driver.s("POST", "/url", {"url": "about:blank"})
        driver.log("browser")
        driver.log("performance")

        url = "file://" + page
        result = {"sizes": [], "console": [], "requests": []}
        for name, width, height, scale, mobile in SIZES:
            driver.cdp("Emulation.setDeviceMetricsOverride",
                       {"width": width, "height": height, "deviceScaleFactor": scale, "mobile": mobile})
            driver.s("POST", "/url", {"url": url})
            facts = driver.s("POST", "/execute/sync", {"script": EXTRACT, "args": []})
            metrics = driver.cdp("Page.getLayoutMetrics", {})
            content = metrics.get("cssContentSize") or metrics["contentSize"]
            shot = driver.cdp("Page.captureScreenshot", {
                "format": "png", "captureBeyondViewport": True,
                "clip": {"x": 0, "y": 0, "width": width, "height": min(content["height"], 16000), "scale": 1}})
            path = os.path.join(outdir, "%s-%s.png" % (prefix, name))
            with open(path, "wb") as f:
                f.write(base64.b64decode(shot["data"]))
            facts.update({"name": name, "width": width, "height": height, "screenshot": path})
            result["sizes"].append(facts)

            for entry in driver.log("browser"):
                result["console"].append({"size": name, "level": entry.get("level"),
                                          "message": entry.get("message")})
            for entry in driver.log("performance"):
                message = json.loads(entry["message"])["message"]
                if message.get("method") == "Network.requestWillBeSent":
                    requested = message["params"]["request"]["url"]
                    if requested != url:
                        result["requests"].append({"size": name, "url": requested})
        json.dump(result, sys.stdout, ensure_ascii=False)
        return 0
    except Exception as error:  # reported to the test, which shows it
        print("pagecheck: %s" % error, file=sys.stderr)
        return 1
    finally:
        if driver.session:
            try:
                driver.call("DELETE", "/session/" + driver.session, timeout=30)
            except Exception:
                pass
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=10)
        driver_log.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
