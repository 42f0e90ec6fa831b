# SPDX-License-Identifier: MIT
"""The dashboard in headless Chromium: live sensors, buttons that reach the board, checked
inputs, accessibility (axe-core), recording, and a bridge that goes away and comes back."""

import csv
import glob
import http.server
import json
import os
import re
import shutil
import signal
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

import bridge
from accessibility import serious_findings
from bridge import Bridge
from simulator import Simulator

PORT = 6  # COM number of this suite's simulated board
ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
OUTPUT = os.environ["SERVE_TEST_OUTPUT"]
# Installed by scripts/test from npm/package-lock.json.
PHONE = {"width": 390, "height": 844, "pixelRatio": 3.0, "mobile": True, "touch": True}
GREY = "rgba(91, 98, 112, 1)"  # the stale readings' colour


def chromium(profile, device=None):
    """Headless Chromium with a fresh profile, keeping the console log; `device` emulates a phone."""
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--user-data-dir=" + profile, "--window-size=1280,800"]:
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    if device:
        options.add_experimental_option("mobileEmulation", {"deviceMetrics": device})
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


class DashboardTest(unittest.TestCase):
    def setUp(self):
        self.simulator = Simulator("--sensor", "3=512", port=PORT)
        self.addCleanup(self.simulator.stop)
        self.bridge = Bridge("--com", str(PORT))
        self.addCleanup(lambda: self.bridge.stop())
        self.browser = self.start_browser()

    def start_browser(self, device=None):
        profile = tempfile.TemporaryDirectory(prefix="zarbolink-chromium-")
        self.addCleanup(profile.cleanup)
        browser = chromium(profile.name, device)
        self.addCleanup(browser.quit)
        return browser

    def text(self, element_id, browser=None):
        return (browser or self.browser).find_element(By.ID, element_id).text

    def click(self, label):
        self.browser.find_element(By.XPATH, "//button[text()='%s']" % label).click()

    def load(self, browser=None, timeout=10):
        """Opens the dashboard and waits until its readings are live; returns a wait of `timeout`."""
        browser = browser or self.browser
        browser.get(self.bridge.url)
        wait = WebDriverWait(browser, timeout)
        wait.until(lambda _: self.text("sensor3", browser) == "512" and self.text("age", browser) == "live")
        return wait

    def test_dashboard_shows_the_board_and_drives_it(self):
        wait = self.load()
        for number in range(1, 9):
            self.assertTrue(self.text("sensor%d" % number).isdigit())
        self.assertEqual(self.text("state"), "COM%d: connected" % PORT)

        # Each button, what the board logs, what the page shows, and the state it confirms.
        for label, logged, shown, confirmed in [
                ("Beep", "beep: beep number 1", "Beep: 1", {}),
                ("LED on", "LED on", "LED on: 1", {"ledState": "on"}),
                ("On", "motor on", "On: 1", {"motorState": "on"}),
                ("This way", "motor thisway", "This way: 1", {"directionState": "this way"}),
                ("Reverse", "motor reverse", "Reverse: 1", {"directionState": "that way"}),
                ("Coast", "motor coast", "Coast: 1", {"motorState": "coasting"})]:
            with self.subTest(button=label):
                self.click(label)
                wait.until(lambda _: any(logged in line for line in self.simulator.commands_logged()))
                wait.until(lambda _: self.text("result") == shown)
                for element_id, state in confirmed.items():
                    self.assertEqual(self.text(element_id), state)

        self.browser.find_element(By.ID, "sendTalk").click()
        wait.until(lambda _: self.text("talkState") == "0")
        self.browser.execute_script("const power = document.getElementById('power'); power.value = 9; "
                                    "power.dispatchEvent(new Event('input'))")
        self.browser.find_element(By.ID, "setPower").click()
        wait.until(lambda _: self.text("result") == "power 7: 1")  # a range input keeps to 0..7
        self.assertEqual(self.text("powerState"), "7")

        # A failed open shows the bridge's own words (the CLI's diagnosis, which
        # names the port); the working port stays open and what failed confirms nothing.
        self.browser.find_element(By.ID, "port").clear()
        self.browser.find_element(By.ID, "port").send_keys("9")
        self.browser.find_element(By.ID, "open").click()
        wait.until(lambda _: self.text("result").startswith("open COM9: "))
        self.assertRegex(self.text("result"), r"^open COM9: COM9: \S")
        wait.until(lambda _: self.text("state") == "COM%d: connected" % PORT)
        self.assertEqual(bridge.run(self.bridge_status()), {"state": "open", "port": PORT, "error": None})
        self.assertEqual(self.text("ledState"), "on")
        self.click("LED off")
        wait.until(lambda _: self.text("result") == "LED off: 1")
        self.assertEqual(self.text("ledState"), "off")

        self.browser.find_element(By.ID, "port").clear()
        self.browser.find_element(By.ID, "port").send_keys(str(PORT))
        self.browser.find_element(By.ID, "open").click()
        wait.until(lambda _: self.text("result") == "open COM%d: 1" % PORT)
        self.assertEqual(self.text("ledState"), "unknown")  # another open, maybe another board
        self.click("Beep")
        wait.until(lambda _: "beep: beep number 2" in self.simulator.commands_logged())

        time.sleep(1.5)  # a stretch of plot for the picture
        os.makedirs(OUTPUT, exist_ok=True)
        self.assertTrue(self.browser.save_screenshot(os.path.join(OUTPUT, "dashboard.png")))

    async def bridge_status(self):
        client = await bridge.Client.connect(self.bridge.rpc_url)
        try:
            return (await client.request("status"))["result"]
        finally:
            await client.close()

    def test_inputs_are_checked_before_they_go_out(self):
        wait = self.load()
        commands = len(self.simulator.commands_logged())
        for field, value, button, words in [
                ("port", "0", "open", "COM must be a whole number from 1 to 9; nothing was sent; COM6 stays open"),
                ("port", "10", "open", "COM must be a whole number from 1 to 9; nothing was sent; COM6 stays open"),
                ("port", "", "open", "COM must be a whole number from 1 to 9; nothing was sent; COM6 stays open"),
                ("port", "1e1", "open", "COM must be a whole number from 1 to 9; nothing was sent; COM6 stays open"),
                ("talk", "256", "sendTalk", "talk2Motor must be a whole number from 0 to 255; nothing was sent"),
                ("talk", "-1", "sendTalk", "talk2Motor must be a whole number from 0 to 255; nothing was sent"),
                ("talk", "2.5", "sendTalk", "talk2Motor must be a whole number from 0 to 255; nothing was sent")]:
            with self.subTest(field=field, value=value):
                self.browser.execute_script("document.getElementById('result').textContent = ''; "
                                            "document.getElementById(arguments[0]).value = arguments[1]", field, value)
                self.browser.find_element(By.ID, button).click()
                wait.until(lambda _: self.text("result") != "")
                self.assertEqual(self.text("result"), words)
                self.assertEqual(self.browser.find_element(By.ID, field).get_attribute("aria-invalid"), "true")
        self.assertEqual(self.text("state"), "COM%d: connected" % PORT)
        wait.until(lambda _: len(self.simulator.commands_logged()) > commands + 8)  # still sampling
        self.assertFalse([line for line in self.simulator.commands_logged() if "talk2Motor" in line])

    def test_accessible_on_a_desktop_and_a_phone(self):
        for device, browser in [("desktop", self.browser), ("phone", self.start_browser(PHONE))]:
            wait = self.load(browser)
            if device == "phone":  # laid out for the phone's width, not a desktop's
                self.assertEqual(browser.execute_script("return innerWidth"), PHONE["width"])
            self.assertLessEqual(*browser.execute_script(
                "return [document.documentElement.scrollWidth, innerWidth]"))
            self.assertRegex(browser.find_element(By.ID, "plot").get_attribute("aria-label"),
                             r"^live; plot of the last 20 s; latest readings: sensor 1 \d+, .*sensor 3 512")
            for state in ["live", "stale"]:
                with self.subTest(device=device, state=state):
                    if state == "stale":
                        browser.find_element(By.ID, "close").click()
                        wait.until(lambda _: self.text("age", browser).startswith("stale"))
                        self.assertEqual(browser.find_element(By.ID, "announce").get_attribute("textContent"),
                                         "COM%d: not connected" % PORT)
                    self.assertEqual(serious_findings(browser), [])
            with self.subTest(device=device, log="console"):
                # A bridge built without Blockly answers the dashboard's look for the editor with 404.
                self.assertEqual([entry for entry in browser.get_log("browser") if entry["level"] == "SEVERE"
                                  and not re.match(r"\S*/blocks\.html - Failed to load resource: .* 404 ",
                                                   entry["message"])], [])
            bridge.run(self.reopen())

    async def reopen(self):
        client = await bridge.Client.connect(self.bridge.rpc_url)
        try:
            self.assertEqual((await client.request("open", {"port": PORT}))["result"], 1)
        finally:
            await client.close()

    def test_pause_min_max_and_a_csv_recording(self):
        downloads = tempfile.TemporaryDirectory(prefix="zarbolink-downloads-")
        self.addCleanup(downloads.cleanup)
        self.browser.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads.name})
        wait = self.load()
        readings = "return [1, 2, 3, 4, 5, 6, 7, 8].map((n) => ['min', 'sensor', 'max'].map(" \
                   "(row) => Number(document.getElementById(row + n).textContent)))"
        for low, now, high in self.browser.execute_script(readings):
            self.assertLessEqual(low, now)
            self.assertLessEqual(now, high)
        self.assertEqual(self.text("min3"), "512")
        self.assertEqual(self.text("max3"), "512")

        picture = "return document.getElementById('plot').toDataURL()"
        self.browser.find_element(By.ID, "pause").click()
        frozen = self.browser.execute_script(picture)
        changes = len(self.simulator.commands_logged())
        wait.until(lambda _: len(self.simulator.commands_logged()) > changes + 16)  # two sweeps and more
        self.assertEqual(self.browser.execute_script(picture), frozen)
        self.browser.find_element(By.ID, "pause").click()
        wait.until(lambda _: self.browser.execute_script(picture) != frozen)

        self.browser.find_element(By.ID, "record").click()
        wait.until(lambda _: int(re.search(r"\d+", self.text("record")).group()) >= 5)
        self.browser.find_element(By.ID, "record").click()
        self.assertEqual(self.text("record"), "Record CSV")
        wait.until(lambda _: glob.glob(os.path.join(downloads.name, "zarbolink-*.csv")))
        with open(glob.glob(os.path.join(downloads.name, "zarbolink-*.csv"))[0], newline="") as file:
            rows = list(csv.reader(file))
        self.assertEqual(rows[0], ["time_s"] + ["sensor%d" % n for n in range(1, 9)])
        times = [float(row[0]) for row in rows[1:]]
        self.assertEqual(times[0], 0)
        self.assertEqual(times, sorted(times))
        self.assertGreater(times[-1], 0.1)  # seconds, not milliseconds or samples
        self.assertLess(times[-1], 10)
        self.assertEqual({row[3] for row in rows[1:]}, {"512"})

    def test_client_settles_every_call_once_the_socket_closes(self):
        self.load()
        # Each case's outcome: how its call settled, or "pending" if not within 2 s.
        outcomes = self.browser.execute_async_script("""
            const done = arguments[arguments.length - 1];
            (async () => {
              const { ZarboLinkClient } = await import("/zarbolink.js");
              const settled = (call) => Promise.race([
                call.then(() => "resolved", (error) => error.name + " " + error.code + ": " + error.message),
                new Promise((resolve) => setTimeout(() => resolve("pending"), 2000))]);
              const client = await ZarboLinkClient.connect("ws://" + location.host + "/rpc");
              const closed = new Promise((resolve) => client.addEventListener("close", resolve));
              const waiting = client.ping();
              client.disconnect();
              const closing = client.ping();
              await closed;
              const after = client.ping();
              return { waiting: await settled(waiting), closing: await settled(closing), after: await settled(after) };
            })().then(done, (error) => done({ error: String(error) }));""")
        refused = "ZarboLinkError 0: the connection to the server is closed"
        self.assertEqual(outcomes, {"waiting": refused, "closing": refused, "after": refused})

    def test_dashboard_survives_the_bridge_going_away_and_coming_back(self):
        self.load()
        http_port = self.bridge.port
        # What the page had, how the bridge comes back, and what the page says then:
        # it opens the port it had again, and leaves closed a port the user closed.
        for before, options, state, announced in [
                ("open", [], "COM%d: connected" % PORT, "COM%d: connected" % PORT),
                ("open", ["--com", str(PORT)], "COM%d: connected" % PORT,
                 "The bridge is back; COM%d: connected" % PORT),
                ("closed", [], "not connected", "The bridge is back; not connected")]:
            with self.subTest(before=before, options=options):
                wait = WebDriverWait(self.browser, 5)
                if before == "closed":
                    self.browser.find_element(By.ID, "close").click()
                    wait.until(lambda _: self.text("state") == "COM%d: not connected" % PORT)
                self.bridge.stop()
                wait.until(lambda _: self.text("state").startswith("bridge"))
                self.assertIn("bridge has gone", self.announced())
                if before == "open" and not options:
                    wait.until(lambda _: re.fullmatch(r"stale: last reading [2-9] s ago", self.text("age")))
                    self.assertIn("stale", self.browser.find_element(By.ID, "sensors").get_attribute("class"))
                    self.assertEqual(self.browser.find_element(By.ID, "sensor3").value_of_css_property("color"), GREY)
                    self.assertEqual(self.text("sensor3"), "512")  # the last reading stays, greyed
                    self.assertIn("stale", self.browser.find_element(By.ID, "plot").get_attribute("class"))
                    self.assertRegex(self.browser.find_element(By.ID, "plot").get_attribute("aria-label"),
                                     r"^stale: last reading \d+ s ago; plot of the last 20 s; latest readings: "
                                     r".*sensor 3 512")

                self.bridge = Bridge("--port", str(http_port), *options)
                self.addCleanup(self.bridge.stop)
                WebDriverWait(self.browser, 20).until(lambda _: self.text("state") == state)
                WebDriverWait(self.browser, 5).until(lambda _: self.announced() == announced)
                status = bridge.run(self.bridge_status())
                self.assertEqual((status["state"], status["port"]),
                                 ("open", PORT) if before == "open" else ("closed", None))
                if before == "open":
                    WebDriverWait(self.browser, 5).until(lambda _: self.text("age") == "live")
                    self.assertNotEqual(self.browser.find_element(By.ID, "sensor3").value_of_css_property("color"),
                                        GREY)

    def announced(self):
        return self.browser.find_element(By.ID, "announce").get_attribute("textContent")

    def test_readings_go_stale_and_the_plot_leaves_the_gap_open(self):
        # Each frame of the plot, as drawn: one path per sensor with its colour, and the texts.
        self.browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": PLOT_RECORDER})
        wait = self.load()
        frame = wait.until(lambda _: self.browser.execute_script(
            "return window.plotFrame?.paths[2]?.points.length >= 3 && window.plotFrame"))
        headings = [self.browser.find_element(By.CSS_SELECTOR, "#sensors thead th:nth-child(%d)" % (n + 1))
                    .value_of_css_property("color") for n in range(1, 9)]
        self.assertEqual([rgb(path["style"]) for path in frame["paths"]], headings)
        texts = [text for text, _, _ in frame["texts"]]
        high, low = int(texts[0]), int(texts[1])
        self.assertEqual(texts[2], "raw")
        self.assertTrue(texts[3:] and all(re.fullmatch(r"\d+ s", text) for text in texts[3:]), texts)
        self.assertEqual(texts[3], "0 s")
        # Higher readings higher up, between the axis labels; time runs left to right, up to the right edge.
        sensor3 = frame["paths"][2]["points"]
        self.assertEqual({round(y, 3) for _, _, y in sensor3}, {round(280 - (512 - low) / (high - low) * 270, 3)})
        self.assertEqual([x for _, x, _ in sensor3], sorted(x for _, x, _ in sensor3))
        self.assertAlmostEqual(sensor3[-1][1], 636)
        self.assertEqual([move for move, _, _ in sensor3].count("moveTo"), 1)

        # The bridge stopped in its tracks: the connection stays and the port
        # is open, but no sample comes.
        os.kill(self.bridge.process.pid, signal.SIGSTOP)
        try:
            WebDriverWait(self.browser, 3).until(lambda _: self.text("age").startswith("stale"))
        finally:
            os.kill(self.bridge.process.pid, signal.SIGCONT)
        WebDriverWait(self.browser, 5).until(lambda _: self.text("age") == "live")
        time.sleep(0.3)
        for path in self.browser.execute_script("return window.plotFrame")["paths"]:
            self.assertEqual([move for move, _, _ in path["points"]].count("moveTo"), 2)  # the gap stays open


def rgb(colour):
    """A canvas colour "#rrggbb" as CSS gives it, "rgba(r, g, b, 1)"."""
    return "rgba(%d, %d, %d, 1)" % tuple(int(colour[i:i + 2], 16) for i in (1, 3, 5))


# Keeps the plot's last complete frame in window.plotFrame: each stroked path
# with its colour and points, and each text with where it went.
PLOT_RECORDER = """
(() => {
  const context = CanvasRenderingContext2D.prototype;
  let frame = null;
  const wrap = (name, before) => {
    const original = context[name];
    context[name] = function (...args) { before.call(this, ...args); return original.apply(this, args); };
  };
  wrap("clearRect", function () { if (frame) window.plotFrame = frame; frame = { paths: [], texts: [] }; });
  wrap("beginPath", function () { frame?.paths.push({ style: this.strokeStyle, points: [] }); });
  wrap("moveTo", function (x, y) { frame?.paths.at(-1)?.points.push(["moveTo", x, y]); });
  wrap("lineTo", function (x, y) { frame?.paths.at(-1)?.points.push(["lineTo", x, y]); });
  wrap("fillText", function (text, x, y) { frame?.texts.push([text, x, y]); });
})();
"""


class StaticPageTest(unittest.TestCase):
    """The dashboard's files on a static web server on this computer, as the web zip's guide says."""

    def setUp(self):
        files = tempfile.TemporaryDirectory(prefix="zarbolink-static-")
        self.addCleanup(files.cleanup)
        for pattern in ["tools/serve/web/*", "bindings/js/*.js"]:
            for path in glob.glob(os.path.join(ROOT, pattern)):
                shutil.copy(path, files.name)

        class Quiet(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *arguments, **options):
                super().__init__(*arguments, directory=files.name, **options)

            def log_message(self, *arguments):
                pass
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Quiet)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.addCleanup(self.server.server_close)
        self.addCleanup(self.server.shutdown)
        self.origin = "http://127.0.0.1:%d" % self.server.server_port
        self.simulator = Simulator("--sensor", "3=512", port=PORT)
        self.addCleanup(self.simulator.stop)
        profile = tempfile.TemporaryDirectory(prefix="zarbolink-chromium-")
        self.addCleanup(profile.cleanup)
        self.browser = chromium(profile.name)
        self.addCleanup(self.browser.quit)

    def state(self):
        return self.browser.find_element(By.ID, "state").text

    def test_the_page_finds_the_bridge_or_says_why_not(self):
        # Without ?bridge= the page looks at the bridge's default address,
        # whatever answers there on this machine.
        self.browser.get(self.origin + "/index.html")
        WebDriverWait(self.browser, 10).until(lambda _: "ws://127.0.0.1:8650/rpc" in self.state())

        for allowed in [False, True]:
            with self.subTest(allowed=allowed):
                options = ["--allow-origin", self.origin] if allowed else []
                with Bridge("--com", str(PORT), *options) as serving:
                    self.browser.get("%s/index.html?bridge=%s" % (self.origin, serving.rpc_url))
                    wait = WebDriverWait(self.browser, 10)
                    if allowed:
                        wait.until(lambda _: self.state() == "COM%d: connected" % PORT)
                        self.assertEqual(serving.error_lines(timeout=0.5), [])
                    else:
                        wait.until(lambda _: "refused" in self.state())
                        self.assertEqual(self.state().partition("; trying")[0],
                                         "the bridge at %s refused this page: start it with --allow-origin %s"
                                         % (serving.rpc_url, self.origin))
                        self.assertIn("refused a WebSocket of a page from %s; to let it drive the board, start "
                                      "with --allow-origin %s\n" % (self.origin, self.origin), "".join(serving.error_lines()))

    def test_the_dashboard_links_only_to_pages_its_server_has(self):
        # The block editor is in builds with Blockly only; the static folder here lacks it.
        with Bridge() as serving:
            for server, origin in [("bridge", serving.url.rstrip("/")), ("static files", self.origin)]:
                with self.subTest(server=server):
                    self.browser.get(origin + "/index.html")
                    # The page looks for the editor itself, then marks the link.
                    WebDriverWait(self.browser, 10).until(
                        lambda _: self.browser.find_elements(By.CSS_SELECTOR, "#blocks[data-checked]"))
                    shown, there = {}, {}
                    for link in self.browser.find_elements(By.CSS_SELECTOR, "a[href]"):
                        target = link.get_attribute("href")
                        self.assertTrue(target.startswith(origin + "/"), target)
                        shown[target] = link.is_displayed()
                        try:
                            with urllib.request.urlopen(target) as response:
                                there[target] = response.status == 200
                        except urllib.error.HTTPError:
                            there[target] = False
                    self.assertIn(origin + "/blocks.html", shown)
                    self.assertEqual(shown, there)


if __name__ == "__main__":
    unittest.main()
