# SPDX-License-Identifier: MIT
"""The dashboard in headless Chromium: live sensors, buttons that reach the board."""

import os
import tempfile
import time
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from bridge import Bridge
from simulator import Simulator

PORT = 6  # COM number of this suite's simulated board
OUTPUT = os.environ["SERVE_TEST_OUTPUT"]


def chromium(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--user-data-dir=" + profile, "--window-size=1280,800"]:
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


class DashboardTest(unittest.TestCase):
    def setUp(self):
        self.simulator = Simulator("--sensor", "3=512", port=PORT)
        self.addCleanup(self.simulator.stop)
        self.bridge = Bridge("--com", str(PORT))
        self.addCleanup(self.bridge.stop)
        profile = tempfile.TemporaryDirectory(prefix="zarbolink-chromium-")
        self.addCleanup(profile.cleanup)
        self.browser = chromium(profile.name)
        self.addCleanup(self.browser.quit)

    def text(self, element_id):
        return self.browser.find_element(By.ID, element_id).text

    def test_dashboard_shows_the_board_and_drives_it(self):
        self.browser.get(self.bridge.url)
        wait = WebDriverWait(self.browser, 10)
        wait.until(lambda _: self.text("sensor3") == "512")
        for number in range(1, 9):
            self.assertTrue(self.text("sensor%d" % number).isdigit())
        self.assertEqual(self.text("state"), "COM%d: connected" % PORT)

        for label, logged, shown in [("Beep", "beep: beep number 1", "Beep: 1"),
                                     ("LED on", "LED on", "LED on: 1")]:
            with self.subTest(button=label):
                self.browser.find_element(By.XPATH, "//button[text()='%s']" % label).click()
                wait.until(lambda _: logged in self.simulator.commands_logged())
                wait.until(lambda _: self.text("result") == shown)

        self.browser.find_element(By.ID, "sendTalk").click()
        self.browser.execute_script("const power = document.getElementById('power'); power.value = 9; "
                                    "power.dispatchEvent(new Event('input'))")
        self.browser.find_element(By.ID, "setPower").click()
        wait.until(lambda _: self.text("result") == "power 7: 1")  # a range input keeps to 0..7
        self.browser.execute_script("document.getElementById('port').value = 9")
        self.browser.find_element(By.ID, "open").click()
        wait.until(lambda _: self.text("result") == "open COM9: could not open the serial port (-101)")
        self.browser.find_element(By.ID, "port").clear()
        self.browser.find_element(By.ID, "port").send_keys(str(PORT))
        self.browser.find_element(By.ID, "open").click()
        wait.until(lambda _: self.text("result") == "open COM%d: 1" % PORT)
        self.browser.find_element(By.XPATH, "//button[text()='Beep']").click()
        wait.until(lambda _: "beep: beep number 2" in self.simulator.commands_logged())

        time.sleep(1.5)  # a stretch of plot for the picture
        os.makedirs(OUTPUT, exist_ok=True)
        self.assertTrue(self.browser.save_screenshot(os.path.join(OUTPUT, "dashboard.png")))

    def test_client_settles_every_call_once_the_socket_closes(self):
        self.browser.get(self.bridge.url)
        WebDriverWait(self.browser, 10).until(lambda _: self.browser.execute_script("return document.body.dataset.ready"))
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


if __name__ == "__main__":
    unittest.main()
