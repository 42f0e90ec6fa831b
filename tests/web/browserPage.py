# SPDX-License-Identifier: MIT
"""A page in headless Chromium with the Web Serial double installed before it
loads, served from loopback as any web server would serve it; for the tests
and the benchmark."""

import functools
import http.server
import os
import shutil
import tempfile
import threading

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.support.ui import WebDriverWait

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
with open(os.path.join(HERE, "webSerialDouble.js")) as double_file:
    DOUBLE = double_file.read()


def client_files(wasm_module):
    """The files a page needs to import zarbolink-serial.js, and the test page."""
    clients = os.path.join(SOURCE, "bindings", "js")
    return [os.path.join(clients, "zarbolink-serial.js"), os.path.join(clients, "zarbolink.js"), wasm_module,
            os.path.join(HERE, "page.html")]


def chromium(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--user-data-dir=" + profile]:
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


class StaticFiles:
    """The page's files, served from loopback as any web server would."""

    def __init__(self, files):
        self.folder = tempfile.TemporaryDirectory(prefix="zarbolink-web-")
        for path in files:
            shutil.copy(path, self.folder.name)
        handler = functools.partial(QuietHandler, directory=self.folder.name)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
        self.folder.cleanup()


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *arguments):
        pass


def open_page(browser, url, relay_url, ready="yes"):
    """Loads url with navigator.serial replaced by the double relayed to
    relay_url, and waits until the page's body says it is ready (unless ready
    is None); returns a function that removes the double again. A real serial
    port is not subject to the page's Content-Security-Policy, but the
    double's WebSocket to the relay is: the policy is set aside while the
    double is installed."""
    script = DOUBLE + "\ninstallWebSerialDouble(%r);" % relay_url
    added = browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": script})
    browser.execute_cdp_cmd("Page.setBypassCSP", {"enabled": True})
    browser.get(url)
    if ready is not None:
        WebDriverWait(browser, 10).until(
            lambda _: browser.execute_script("return document.body.dataset.ready") == ready)

    def remove():
        browser.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument", {"identifier": added["identifier"]})
        browser.execute_cdp_cmd("Page.setBypassCSP", {"enabled": False})

    return remove


def run_in_page(browser, body):
    """Runs body (an async function's statements) in the page; returns
    {"value": result} or {"error": the page's error}."""
    return browser.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "(async () => {" + body + "})().then((value) => done({value}),"
        " (error) => done({error: String(error && error.stack || error)}));")
