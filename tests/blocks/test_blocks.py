# SPDX-License-Identifier: MIT
"""The block editor in headless Chromium: saved programs loaded and run on zarbo-sim over the
bridge and over the Web Serial double, compared with what their Python exports send; Stop in a
loop that never waits, a silent board, refused arguments, files it must not load, accessibility."""

import glob
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import urllib.request

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from accessibility import serious_findings
from blockProgram import saved_program
from bridge import Bridge
from browserPage import chromium, open_page
from keyboard import Keyboard
from relay import Relay
from simulator import LIBRARY, Simulator

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
PROGRAMS = os.path.join(HERE, "programs")
RUN_EXPORT = os.path.join(HERE, "runExport.mjs")
CASES = os.path.join(HERE, "blockCases.json")
CLIENTS = os.path.join(SOURCE, "bindings", "js")
WS = os.path.join(SOURCE, "tests", "serve", "npm", "node_modules", "ws")
TRANSPORTS = os.environ["BLOCKS_TRANSPORTS"].split()
# Every sensor held, so that two runs read the same.
SENSORS = ["--sensor", "1=100", "--sensor", "2=200", "--sensor", "3=512", "--sensor", "4=300",
           "--sensor", "5=900", "--sensor", "6=50", "--sensor", "7=700", "--sensor", "8=10"]
# A tablet in portrait, as the browser would emulate it.
TABLET = {"width": 390, "height": 844, "deviceScaleFactor": 3, "mobile": True}
NO_REPLY = "no reply from the board within 100 ms (-107)"
LOST_BRIDGE = ("stopped: the connection to the bridge was lost; the motor's state is unknown (a bridge still running "
               "turns it off, as this page asked, unless another connection set the motor since)")
UNCONFIRMED = "stopped; the board did not confirm the motor-off, so the motor's state is unknown"
# The page's own controls, in the order Tab reaches them, as a screen reader names them.
CONTROLS = [("port", "spinbutton", "COM"), ("connectBridge", "button", "Connect"),
            ("connectUsb", "button", "Connect over USB"), ("start", "button", "Start"), ("save", "button", "Save"),
            ("load", "button", "Load"), ("exportPython", "button", "Export Python"),
            ("exportJavaScript", "button", "Export JavaScript"), ("output", "log", "Output")]

# What each program sends, as the simulator logs it, up to the safe stop that
# ends every run in the page and in both exports.
EXPECTED = {
    "beep-and-led.json": ["beep: beep number 1", "LED on", "LED off", "beep: beep number 2", "ping"],
    "sensors-with-if.json": ["sensor 1: 100", "sensor 2: 200", "sensor 3: 512", "beep: beep number 1",
                             "sensor 4: 300", "sensor 5: 900", "beep: beep number 2", "sensor 6: 50",
                             "sensor 7: 700", "beep: beep number 3", "sensor 8: 10", "sensor 3 max: 512",
                             "sensor 3 min: 512"],
    "motor-with-waits.json": [
        "power 3: motor off, thisway, power 3, selection 0x00",
        "motor thisway: motor off, thisway, power 3, selection 0x00",
        "motor on: motor on, thisway, power 3, selection 0x00",
        "motor reverse: motor on, thatway, power 3, selection 0x00",
        "talk2Motor: motor selection 0x11", "talk2Motor: motor selection 0x11",
        "motor thatway: motor on, thatway, power 3, selection 0x11",
        "motor coast: motor coasting, thatway, power 3, selection 0x11"],
}


def program(name, change=None):
    """The saved program `name`, as a dict, changed by change(dict) if given."""
    with open(os.path.join(PROGRAMS, name)) as file:
        saved = json.load(file)
    if change:
        change(saved)
    return saved


class Board(Simulator):
    """The simulator, whose log leaves out the ping with which the editor checks the board at
    connect (`connected` says where it was)."""

    skip = 0

    def commands_logged(self):
        return super().commands_logged()[self.skip:]


def selected(logged):
    """The talk2Motor values of `logged` (the simulator's lines), in the order of first use."""
    values = []
    for line in logged:
        found = re.match(r"talk2Motor: motor selection 0x([0-9A-F]{2})$", line)
        if found and found.group(1) not in values:
            values.append(found.group(1))
    return values


def safe_stop(logged):
    """What the safe stop after the program that sent `logged` logs: each selection selected and
    its motor turned off, in the order of first use; one motor-off when none was sent. A motor-off
    is written "motor off", its state left out."""
    return [line for value in selected(logged) for line in ["talk2Motor: motor selection 0x" + value, "motor off"]] \
        or ["motor off"]


def without_details(logged):
    """The simulator's lines with the beep's number and a motor-off's state left out."""
    return ["beep" if line.startswith("beep: ") else "motor off" if line.startswith("motor off: ") else line
            for line in logged]


class EditorPage(unittest.TestCase):
    """What the editor's cases share: a bridge, browsers, simulators and the page's controls."""
    port = 3  # the COM number of each case's simulator; the scratch library is this suite's own

    def setUp(self):
        self.bridge = Bridge()
        self.addCleanup(self.bridge.stop)
        self.scratch = tempfile.TemporaryDirectory(prefix="zarbolink-blocks-")
        self.addCleanup(self.scratch.cleanup)

    def browser(self, device=None):
        profile = tempfile.TemporaryDirectory(prefix="zarbolink-chromium-")
        self.addCleanup(profile.cleanup)
        browser = chromium(profile.name)
        self.addCleanup(browser.quit)
        if device:
            browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", device)
            browser.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": True})
        else:
            browser.set_window_size(1280, 800)
        browser.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": self.scratch.name})
        return browser

    def simulator(self, *options):
        simulator = Board(*options, port=self.port)
        self.addCleanup(simulator.stop)
        return simulator

    def connected(self, transport, simulator, browser=None):
        """The editor in a browser, connected to `simulator` over `transport`."""
        browser = browser or self.browser()
        wait = WebDriverWait(browser, 10)
        if transport == "usb":
            relay = Relay(simulator.link)
            self.addCleanup(relay.stop)
            if getattr(browser, "remove_double", None):
                browser.remove_double()
            browser.remove_double = open_page(browser, self.bridge.url + "blocks", relay.url)
            browser.find_element(By.ID, "connectUsb").click()
            wait.until(lambda _: self.text(browser, "state") == "USB: connected")
        else:
            browser.get(self.bridge.url + "blocks")
            wait.until(lambda _: browser.execute_script("return document.body.dataset.ready") == "yes")
            browser.find_element(By.ID, "port").clear()
            browser.find_element(By.ID, "port").send_keys(str(self.port))
            browser.find_element(By.ID, "connectBridge").click()
            wait.until(lambda _: self.text(browser, "state") == "COM%d: connected over the bridge" % self.port)
        self.checked_at_connect(simulator)
        return browser

    def checked_at_connect(self, simulator):
        """Waits for the ping with which the editor checked the board at connect (the simulator
        logs it a moment after its reply) and leaves it out of the log from then on."""
        WebDriverWait(simulator, 2).until(lambda _: simulator.commands_logged())
        self.assertEqual(simulator.commands_logged(), ["ping"])
        simulator.skip = 1

    @staticmethod
    def text(browser, element_id):
        return browser.find_element(By.ID, element_id).text

    def load(self, browser, saved, name="program.json"):
        """Loads `saved` (a dict, or the text of a file) through the page's file input."""
        path = os.path.join(self.scratch.name, name)
        with open(path, "w") as file:
            file.write(saved if isinstance(saved, str) else json.dumps(saved))
        browser.execute_script("document.getElementById('result').textContent = ''")
        browser.find_element(By.ID, "load").send_keys(path)
        WebDriverWait(browser, 5).until(lambda _: self.text(browser, "result") != "")
        return self.text(browser, "result")

    def run_program(self, browser, timeout=20):
        browser.find_element(By.ID, "start").click()
        WebDriverWait(browser, timeout).until(
            lambda _: browser.execute_script("return document.body.dataset.running") is None)
        return self.text(browser, "result")

    def warning(self, browser, block_id):
        return browser.execute_script(
            "const block = Blockly.getMainWorkspace().getBlockById(arguments[0]);"
            "const icon = block.getIcon(Blockly.icons.IconType.WARNING); return icon ? icon.getText() : null",
            block_id)

    def export(self, browser, button, name):
        """The page's export of the program loaded (`button`), downloaded as `name`; its path."""
        stem, extension = os.path.splitext(name)
        for old in glob.glob(os.path.join(self.scratch.name, stem + "*" + extension)):
            os.unlink(old)
        browser.find_element(By.ID, button).click()
        path = os.path.join(self.scratch.name, name)
        WebDriverWait(browser, 5).until(lambda _: os.path.exists(path))
        return path


class BlocksTest(EditorPage):
    def test_programs_send_what_their_exports_send(self):
        for transport in TRANSPORTS:
            for name, expected in EXPECTED.items():
                with self.subTest(transport=transport, program=name):
                    simulator = self.simulator(*SENSORS)
                    browser = self.connected(transport, simulator)
                    self.assertEqual(self.load(browser, program(name)), "loaded program.json")
                    self.assertEqual(self.run_program(browser), "finished; motor off")
                    in_page = simulator.commands_logged()
                    self.assertEqual(in_page[:len(expected)], expected)
                    self.assertEqual(without_details(in_page[len(expected):]), safe_stop(expected))
                    python = self.export(browser, "exportPython", "program.py")
                    javascript = self.export(browser, "exportJavaScript", "program.js")
                    browser.quit()
                    simulator.stop()

                    environment = dict(os.environ, PYTHONPATH=os.path.join(SOURCE, "bindings", "python"))
                    for export, command in [
                            ("python", ["/usr/bin/python3", python, "--port", str(self.port), "--lib", LIBRARY]),
                            ("javascript", ["node", RUN_EXPORT, javascript, CLIENTS, WS, self.bridge.rpc_url,
                                            str(self.port)])]:
                        simulator = self.simulator(*SENSORS)
                        subprocess.run(command, env=environment, check=True, timeout=30, capture_output=True)
                        self.assertEqual("\n".join(simulator.commands_logged()).encode(),
                                         "\n".join(in_page).encode(), export)
                        simulator.stop()

    def test_stop_ends_a_loop_that_never_waits(self):
        # Each program turns the motor on, then loops forever: reading a sensor
        # (a call each time round) or only counting (no call, no wait).
        for transport in TRANSPORTS:
            for name, running, repeated in [("forever-without-wait.json", "reading", {"sensor 1: 100"}),
                                            ("count-forever.json", "count", set())]:
                with self.subTest(transport=transport, program=name):
                    simulator = self.simulator(*SENSORS)
                    browser = self.connected(transport, simulator)
                    self.load(browser, program(name))
                    browser.find_element(By.ID, "start").click()
                    WebDriverWait(browser, 10).until(lambda _: len(simulator.commands_logged()) > len(repeated) * 20)
                    time.sleep(0.2)
                    # The page still answers while the loop runs, showing the block running.
                    highlighted = "return [...document.querySelectorAll('.blocklyHighlighted')].map(" \
                                  "(path) => path.closest('[data-id]').dataset.id)"
                    self.assertIn(browser.execute_script(highlighted), [["read"], [running]])
                    self.assertFalse(browser.find_element(By.ID, "load").is_enabled())  # no other program meanwhile
                    browser.find_element(By.ID, "stop").click()
                    WebDriverWait(browser, 5).until(lambda _: self.text(browser, "result") == "stopped; motor off")
                    self.assertEqual(browser.execute_script(highlighted), [])
                    self.assertTrue(browser.find_element(By.ID, "load").is_enabled())
                    time.sleep(0.5)
                    logged = simulator.commands_logged()
                    self.assertRegex(logged[-1], r"^motor off: ")
                    self.assertEqual(logged[0], "motor on: motor on, thisway, power 0, selection 0x00",
                                     simulator.log_lines()[:3])
                    self.assertEqual(set(logged[1:-1]), repeated)
                    simulator.stop()

    def test_a_page_closed_or_crashed_mid_program_leaves_the_motor_off(self):
        def crash(browser):
            # The renderer dies at once: no pagehide, no last message.
            try:
                browser.execute_cdp_cmd("Page.crash", {})
            except Exception:
                pass

        for name, end in [("closed", lambda browser: browser.get("about:blank")), ("crashed", crash)]:
            with self.subTest(page=name):
                simulator = self.simulator(*SENSORS)
                browser = self.connected("bridge", simulator)
                self.load(browser, program("forever-without-wait.json"))
                browser.find_element(By.ID, "start").click()
                WebDriverWait(browser, 10).until(lambda _: len(simulator.commands_logged()) > 20)
                end(browser)
                WebDriverWait(browser, 5).until(lambda _: simulator.commands_logged()[-1].startswith("motor off: "))
                time.sleep(0.5)
                self.assertRegex(simulator.commands_logged()[-1], r"^motor off: ")
                browser.quit()
                simulator.stop()

    def test_a_lost_bridge_stops_the_program(self):
        # A loop that calls the board (whose calls then fail) and one that only counts.
        for name, calls in [("forever-without-wait.json", 20), ("count-forever.json", 0)]:
            with self.subTest(program=name):
                simulator = self.simulator(*SENSORS)
                browser = self.connected("bridge", simulator)
                self.load(browser, program(name))
                browser.find_element(By.ID, "start").click()
                WebDriverWait(browser, 10).until(lambda _: len(simulator.commands_logged()) > calls)
                time.sleep(0.2)
                self.bridge.stop()
                self.assertEqual(self.ended(browser, 5), LOST_BRIDGE)
                self.assertEqual(self.text(browser, "state"), "connection lost")
                self.assertTrue(browser.find_element(By.ID, "start").is_enabled())
                browser.quit()
                simulator.stop()
                self.bridge = Bridge()
                self.addCleanup(self.bridge.stop)

    def paused_bridge(self):
        """SIGSTOPs the bridge (continued at the end of the case); a function that continues it."""
        def resume():
            if self.bridge.process.poll() is None:
                os.kill(self.bridge.process.pid, signal.SIGCONT)
        os.kill(self.bridge.process.pid, signal.SIGSTOP)
        self.addCleanup(resume)
        return resume

    def ended(self, browser, within):
        WebDriverWait(browser, within).until(lambda _: browser.execute_script("return document.body.dataset.running") is None)
        return self.text(browser, "result")

    def test_stop_takes_effect_before_the_call_or_wait_after_a_value(self):
        # The value is read through a bridge that is paused; Stop comes while the page awaits it,
        # then the bridge goes on and the value arrives: neither the wait nor the call may follow.
        for case, last, sent in [("wait", ["wait", ["sensor", 1]], []),
                                 ("power", ["power", ["sensor", 1]], []),
                                 ("wait running", ["wait", 20000], None)]:
            with self.subTest(block=case):
                simulator = self.simulator("--sensor", "1=%d" % (20000 if case == "wait" else 5))
                browser = self.connected("bridge", simulator)
                self.load(browser, saved_program([["motor", "motorOn"], ["wait", 500], last]))
                browser.find_element(By.ID, "start").click()
                WebDriverWait(browser, 5).until(lambda _: simulator.commands_logged())
                resume = None
                if sent is not None:
                    time.sleep(0.2)
                    resume = self.paused_bridge()
                    time.sleep(0.6)  # the page has asked for the sensor by now
                else:
                    time.sleep(0.8)  # into the long wait
                browser.find_element(By.ID, "stop").click()
                if resume:
                    time.sleep(0.2)
                    resume()
                self.assertEqual(self.ended(browser, 3), "stopped; motor off")
                time.sleep(0.3)
                expected = ["motor on", "sensor 1"] if sent is not None else ["motor on"]
                self.assertEqual([line.split(":")[0] for line in simulator.commands_logged()], expected + ["motor off"])
                browser.quit()
                simulator.stop()

    def test_stop_and_the_end_turn_off_every_selection_the_program_used(self):
        program_ = [["talk", 1], ["motor", "motorOn"], ["talk", 2], ["motor", "motorOn"], ["forever", [["wait", 50]]]]
        for transport, end in [(transport, end) for transport in TRANSPORTS for end in ["stop", "page closed"]]:
                with self.subTest(transport=transport, end=end):
                    simulator = self.simulator()
                    browser = self.connected(transport, simulator)
                    self.load(browser, saved_program(program_))
                    browser.find_element(By.ID, "start").click()
                    WebDriverWait(browser, 5).until(lambda _: len(simulator.commands_logged()) == 4)
                    if end == "stop":
                        browser.find_element(By.ID, "stop").click()
                        self.assertEqual(self.ended(browser, 5), "stopped; motor off")
                    else:
                        browser.get("about:blank")
                    every = ["talk2Motor: motor selection 0x01", "motor off", "talk2Motor: motor selection 0x02",
                             "motor off"]
                    safe = every
                    if end == "page closed":
                        # First the motor of the selection in use: over USB the page's library is
                        # gone after that one exchange.
                        safe = (["motor off"] + safe)[:1 if transport == "usb" else None]
                    WebDriverWait(browser, 5).until(lambda _: len(simulator.commands_logged()) >= 4 + len(safe))
                    time.sleep(0.3)
                    # Then, once the page has gone, the bridge's own safe stop (motorOffOnClose).
                    logged = without_details(simulator.commands_logged()[4:])
                    self.assertEqual(logged[:len(safe)], safe)
                    self.assertEqual(logged[len(safe):], every if (transport, end) == ("bridge", "page closed") else [])
                    browser.quit()
                    simulator.stop()

    def test_a_bridge_that_stops_answering_holds_neither_stop_nor_disconnect(self):
        simulator = self.simulator(*SENSORS)
        browser = self.connected("bridge", simulator)
        self.load(browser, program("forever-without-wait.json"))
        browser.find_element(By.ID, "start").click()
        WebDriverWait(browser, 10).until(lambda _: len(simulator.commands_logged()) > 20)
        self.paused_bridge()
        browser.find_element(By.ID, "stop").click()
        self.assertEqual(self.ended(browser, 5), UNCONFIRMED)
        browser.find_element(By.ID, "disconnect").click()
        WebDriverWait(browser, 5).until(lambda _: self.text(browser, "state") == "not connected")
        self.assertTrue(browser.find_element(By.ID, "connectBridge").is_enabled())

    def test_the_output_keeps_its_last_lines(self):
        simulator = self.simulator()
        browser = self.connected("bridge", simulator)
        self.load(browser, saved_program([["set", "n", 0], ["forever", [["change", "n", 1], ["print", ["get", "n"]]]]]))
        bound = int(browser.find_element(By.ID, "output").get_attribute("data-lines"))
        browser.find_element(By.ID, "start").click()
        WebDriverWait(browser, 10).until(
            lambda _: int((browser.execute_script("return document.getElementById('output').lastChild?.data")
                           or "0").strip() or 0) > 4 * bound)
        lines = [int(line) for line in browser.execute_script(
            "return document.getElementById('output').textContent").split()]
        self.assertLessEqual(len(lines), bound)
        self.assertEqual(lines, list(range(lines[0], lines[0] + len(lines))))  # the newest, none skipped
        browser.find_element(By.ID, "stop").click()
        self.assertEqual(self.ended(browser, 5), "stopped; motor off")

    def test_an_unplugged_board_stops_the_program_with_its_words_on_the_block(self):
        for transport in TRANSPORTS:
            with self.subTest(transport=transport):
                simulator = self.simulator("--hangup-after", "10", *SENSORS)
                browser = self.connected(transport, simulator)
                self.load(browser, program("forever-without-wait.json"))
                result = self.run_program(browser, timeout=10)
                self.assertRegex(result, r"^stopped at a failed call: .+ \(-\d+\)$")
                self.assertEqual(self.warning(browser, "reading"), result[len("stopped at a failed call: "):])
                self.assertRegex(self.text(browser, "state"), r"^the board does not answer: .+ \(-\d+\)$")
                simulator.stop()

    def test_a_silent_board_is_not_connected(self):
        for transport, where in [(transport, "USB" if transport == "usb" else "COM%d" % self.port)
                                 for transport in TRANSPORTS]:
            with self.subTest(transport=transport):
                simulator = self.simulator("--silent")
                browser = self.opened() if transport == "bridge" else self.browser()
                if transport == "usb":
                    relay = Relay(simulator.link)
                    self.addCleanup(relay.stop)
                    open_page(browser, self.bridge.url + "blocks", relay.url)
                    browser.find_element(By.ID, "connectUsb").click()
                else:
                    browser.find_element(By.ID, "port").clear()
                    browser.find_element(By.ID, "port").send_keys(str(self.port))
                    browser.find_element(By.ID, "connectBridge").click()
                WebDriverWait(browser, 5).until(lambda _: self.text(browser, "result") != "")
                self.assertEqual(self.text(browser, "result"),
                                 "%s: the board does not answer (%s); not connected" % (where, NO_REPLY))
                self.assertEqual(self.text(browser, "state"), "not connected")
                self.assertTrue(browser.find_element(By.ID, "start").is_enabled())
                browser.quit()
                simulator.stop()

    def test_a_board_gone_silent_stops_the_program_with_its_words_on_the_block(self):
        for transport in TRANSPORTS:
            with self.subTest(transport=transport):
                simulator = self.simulator()
                browser = self.connected(transport, simulator)
                self.load(browser, program("beep-and-led.json"))
                os.kill(simulator.process.pid, signal.SIGSTOP)
                result = self.run_program(browser)
                state = self.text(browser, "state"), browser.find_element(By.ID, "state").get_attribute("class")
                os.kill(simulator.process.pid, signal.SIGCONT)
                self.assertEqual(result, "stopped at a failed call: " + NO_REPLY)
                self.assertEqual(self.warning(browser, "beep1"), NO_REPLY)
                self.assertIsNone(self.warning(browser, "ledOn"))
                # The state follows the board's: not answering.
                self.assertEqual(state, ("the board does not answer: " + NO_REPLY, "state failing"))
                browser.quit()
                simulator.stop()

    def test_arguments_are_checked_before_they_go_out(self):
        def set_number(block_id, value):
            def find(block):
                if block.get("id") == block_id:
                    return block
                nested = [link["block"] for link in [block.get("next")] + list(block.get("inputs", {}).values())
                          if link and "block" in link]
                return next(filter(None, map(find, nested)), None)

            def change(saved):
                block = find(saved["workspace"]["blocks"]["blocks"][0])
                next(iter(block["inputs"].values()))["shadow"]["fields"]["NUM"] = value
            return change

        simulator = self.simulator()
        browser = self.connected("bridge", simulator)
        for block_id, value, words in [
                ("power", 9, "motor power must be 0 to 7 (-115)"),
                ("power", 2.5, "motor power must be a whole number from 0 to 7; nothing was sent"),
                ("talk", 256, "talk2Motor must be a whole number from 0 to 255; nothing was sent"),
                ("talk", -1, "talk2Motor must be a whole number from 0 to 255; nothing was sent")]:
            with self.subTest(block=block_id, value=value):
                self.load(browser, program("motor-with-waits.json", set_number(block_id, value)))
                before = len(simulator.commands_logged())
                self.assertIn(words, self.run_program(browser))
                self.assertIn(words, self.warning(browser, block_id))
                logged = simulator.commands_logged()[before:]
                self.assertNotIn("talk2Motor", " ".join(logged))
                self.assertRegex(logged[-1], r"^motor off: ")

    def test_a_file_of_another_version_or_a_corrupt_one_changes_nothing(self):
        browser = self.browser()
        browser.get(self.bridge.url + "blocks")
        WebDriverWait(browser, 10).until(lambda _: browser.execute_script("return document.body.dataset.ready") == "yes")
        self.load(browser, program("beep-and-led.json"))
        workspace = "return JSON.stringify(Blockly.serialization.workspaces.save(Blockly.getMainWorkspace()))"
        before = browser.execute_script(workspace)

        def version(saved):
            saved["version"] = 2

        def unknown_block(saved):
            saved["workspace"]["blocks"]["blocks"][0]["next"]["block"]["type"] = "zarbo_explode"

        text = json.dumps(program("sensors-with-if.json"))
        for case, saved, words in [
                ("version", program("sensors-with-if.json", version),
                 "program.json is a program of version 2; this editor reads version 1; nothing was changed"),
                ("truncated", text[:len(text) // 2], r"^program\.json cannot be read \(.+\); nothing was changed$"),
                ("unknown block", program("sensors-with-if.json", unknown_block),
                 r"^program\.json cannot be read \(.+\); nothing was changed$"),
                ("not a program", {"blocks": {}}, "program.json is not a ZarboLink blocks program; nothing was changed")]:
            with self.subTest(case=case):
                self.assertRegex(self.load(browser, saved), words)
                self.assertEqual(browser.execute_script(workspace), before)
                self.assertIn("error", browser.find_element(By.ID, "result").get_attribute("class"))

    def test_a_file_beyond_the_bounds_or_with_a_choice_unknown_is_refused(self):
        def choice(action):
            return [{"type": "zarbo_motor", "id": "m", "fields": {"ACTION": action}}]

        cases = [
            ("a million else-ifs", [{"type": "controls_if", "id": "if", "extraState": {"elseIfCount": 1000000}}],
             r"the block controls_if \(id if\) has a shape this editor does not make \(at most \d+ else-ifs\)"),
            ("2000 deep", "DEEP", r"more than \d+ blocks"),
            ("an action it does not know", choice("disconnect"),
             r'the block zarbo_motor \(id m\) has no choice "disconnect" for ACTION'),
            ("an action named like a property", choice("__proto__"),
             r'the block zarbo_motor \(id m\) has no choice "__proto__" for ACTION'),
            ("a mode it does not know", [{"type": "zarbo_sensor", "id": "s", "fields": {"MODE": "voltage"}}],
             r'the block zarbo_sensor \(id s\) has no choice "voltage" for MODE'),
            ("a block of Blockly's the editor lacks", [{"type": "lists_create_with", "id": "l",
                                                        "extraState": {"itemCount": 1000000}}],
             r"the block lists_create_with \(id l\) has a shape this editor does not make \(at most \d+ else-ifs\)")]
        browser = self.opened()
        self.load(browser, program("beep-and-led.json"))
        workspace = "return JSON.stringify(Blockly.serialization.workspaces.save(Blockly.getMainWorkspace()))"
        before = browser.execute_script(workspace)
        for case, blocks, words in cases:
            with self.subTest(case=case):
                saved = {"format": "zarbolink-blocks", "version": 1,
                         "workspace": {"blocks": {"languageVersion": 0, "blocks": blocks}}}
                if blocks == "DEEP":  # written as text: deeper than Python's encoder goes
                    saved = json.dumps(saved).replace('"DEEP"', '[' + '{"type": "zarbo_beep", "next": {"block": ' * 2000
                                                      + '{"type": "zarbo_beep"}' + "}}" * 2000 + ']')
                self.assertRegex(self.load(browser, saved), r"^program\.json cannot be read \(%s\); nothing was changed$"
                                 % words)
                self.assertEqual(browser.execute_script(workspace), before)
        with self.subTest(case="a file too large"):
            saved = program("beep-and-led.json")
            saved["padding"] = "x" * 300000
            self.assertRegex(self.load(browser, saved), r"^program\.json is larger than \d+ KB, more than a program of "
                                                        r"this editor; nothing was changed$")
            self.assertEqual(browser.execute_script(workspace), before)

    def test_only_the_editor_may_style_itself_inline(self):
        policies = {}
        for path in ["blocks", "blocks.html", "", "index.html", "blocks.js"]:
            with urllib.request.urlopen(self.bridge.url + path) as response:
                policies[path] = response.headers["Content-Security-Policy"]
                if path.startswith("blocks") and not path.endswith(".js"):
                    self.assertIn(b"<title>ZarboLink blocks</title>", response.read())
        strict = policies[""]
        self.assertNotIn("unsafe-inline", strict)
        loosened = strict.replace("frame-ancestors", "style-src 'self' 'unsafe-inline'; frame-ancestors")
        self.assertEqual(policies, {"blocks": loosened, "blocks.html": loosened, "": strict, "index.html": strict,
                                    "blocks.js": strict})

    def opened(self):
        """The editor in a browser, not connected."""
        browser = self.browser()
        browser.get(self.bridge.url + "blocks")
        WebDriverWait(browser, 10).until(lambda _: browser.execute_script("return document.body.dataset.ready") == "yes")
        return browser

    def test_tab_reaches_every_control_by_its_name(self):
        browser = self.opened()
        keys = Keyboard(browser)
        ring = keys.ring()
        self.assertEqual([reached for reached in ring if reached in CONTROLS], CONTROLS, ring)
        # Blockly's parts come between the buttons and the output: the toolbox at its first
        # category, then the workspace.
        editor = [reached[1:] for reached in ring[ring.index(CONTROLS[-2]) + 1:ring.index(CONTROLS[-1])]]
        self.assertEqual(editor[0], ("treeitem", "Board"), ring)
        self.assertIn(("figure", "1 stack of blocks"), editor, ring)
        self.assertEqual(browser.find_element(By.CSS_SELECTOR, "#editor [role=tree]").accessible_name, "Blocks to add")
        self.assertEqual(ring[-1][1:], ("DisclosureTriangle", "Keys"))
        # Whether it runs, how it ended and what it printed are read out when they change.
        self.assertEqual({region: keys.live(region) for region in ["state", "result", "output"]},
                         {"state": "polite", "result": "polite", "output": "polite"})

    def test_a_keyboard_alone_builds_runs_and_stops_a_program(self):
        # Keys only, as someone who hears the name of what takes the focus: connect, put
        # "repeat forever {beep, wait 500 ms}" under "when started", Start, Stop, disconnect.
        simulator = self.simulator()
        browser = self.opened()
        keys = Keyboard(browser)
        keys.until("COM", Keys.TAB)
        keys.press(Keys.BACKSPACE)
        keys.type(str(self.port) + Keys.ENTER)
        connected = "COM%d: connected over the bridge" % self.port
        WebDriverWait(browser, 10).until(lambda _: self.text(browser, "state") == connected)
        self.assertEqual(keys.focused(), ("disconnect", "button", "Disconnect"))  # where Connect was
        self.checked_at_connect(simulator)

        keys.until("Board", Keys.TAB)  # the toolbox
        keys.until("1 stack of blocks", Keys.TAB)  # the workspace
        keys.press(Keys.DOWN)
        self.assertEqual(keys.focused()[1:], ("figure", "Begin stack, when started,"))
        categories = {"Board", "Motor", "Program", "Logic", "Numbers", "Variables"}
        for category, block, placed in [("Program", "repeat forever", "after when started"),
                                        ("Board", "beep", "inside repeat forever"),
                                        ("Program", "wait", "after beep")]:
            with self.subTest(block=block):
                keys.until(lambda _id, role, name: role == "treeitem" and name in categories, Keys.TAB, Keys.SHIFT)
                keys.until(category, Keys.DOWN)
                keys.press(Keys.RIGHT)  # into the category's blocks
                keys.until(block, Keys.DOWN)
                keys.press(Keys.ENTER)  # a copy, to be placed
                keys.hears("Moving %s" % block, placed)
                keys.press(Keys.ENTER)

        keys.until("Start", Keys.TAB, Keys.SHIFT)
        keys.press(Keys.ENTER)
        WebDriverWait(browser, 5).until(lambda _: len(simulator.commands_logged()) >= 2)
        self.assertEqual(self.text(browser, "result"), "running")
        self.assertEqual(keys.focused(), ("stop", "button", "Stop"))  # where Start was
        keys.press(Keys.SPACE)
        WebDriverWait(browser, 5).until(lambda _: self.text(browser, "result") == "stopped; motor off")
        self.assertEqual(keys.focused(), ("start", "button", "Start"))
        time.sleep(0.6)  # a beep the Stop missed would come by now
        logged = simulator.commands_logged()
        self.assertEqual(logged[:-1], ["beep: beep number %d" % n for n in range(1, len(logged))])
        self.assertRegex(logged[-1], r"^motor off: ")

        keys.until("Disconnect", Keys.TAB, Keys.SHIFT)
        keys.press(Keys.ENTER)
        WebDriverWait(browser, 5).until(lambda _: self.text(browser, "state") == "not connected")
        self.assertEqual(keys.focused(), ("connectBridge", "button", "Connect"))

    def test_accessible_on_a_desktop_and_a_tablet_in_portrait(self):
        for device in [None, TABLET]:
            with self.subTest(device="desktop" if device is None else "390 px"):
                browser = self.browser(device)
                browser.get(self.bridge.url + "blocks")
                WebDriverWait(browser, 10).until(
                    lambda _: browser.execute_script("return document.body.dataset.ready") == "yes")
                self.load(browser, program("sensors-with-if.json"))
                if device:
                    self.assertEqual(browser.execute_script("return innerWidth"), TABLET["width"])
                self.assertLessEqual(*browser.execute_script("return [document.documentElement.scrollWidth, innerWidth]"))
                small = browser.execute_script(
                    "return [...document.querySelectorAll('button, .button, input:not([type=file]), .blocklyToolboxCategory')]"
                    ".filter((e) => e.offsetParent && (e.offsetHeight < 44 || e.offsetWidth < 44))"
                    ".map((e) => e.id || e.textContent)")
                self.assertEqual(small, [])
                self.assertEqual(serious_findings(browser), [])
                self.assertEqual([entry for entry in browser.get_log("browser") if entry["level"] == "SEVERE"], [])



class BlockCasesTest(EditorPage):
    """The table of each block's behaviour, a suite of its own (serve_blocks_cases) so that it runs
    beside the rest."""

    def run_export(self, export, path, sensors):
        """Runs the export `export` ("python" or "javascript") at `path` on a new simulator with
        `sensors`; its printed lines, the simulator's log and the seconds it took."""
        simulator = self.simulator(*sensors)
        command = {"python": ["/usr/bin/python3", path, "--port", str(self.port), "--lib", LIBRARY],
                   "javascript": ["node", RUN_EXPORT, path, CLIENTS, WS, self.bridge.rpc_url, str(self.port)]}[export]
        environment = dict(os.environ, PYTHONPATH=os.path.join(SOURCE, "bindings", "python"))
        began = time.monotonic()
        done = subprocess.run(command, env=environment, check=True, timeout=30, capture_output=True, text=True)
        seconds = time.monotonic() - began
        logged = simulator.commands_logged()
        simulator.stop()
        return done.stdout.splitlines(), logged, seconds

    def test_each_block_does_what_its_case_says(self):
        # One table (blockCases.json) for the page over each transport and both exports.
        with open(CASES) as file:
            table = json.load(file)
        sensors = [option for n, value in table["sensors"].items() for option in ("--sensor", "%s=%d" % (n, value))]
        exports = {}
        browser = self.browser()
        surfaces = [("page", transport) for transport in TRANSPORTS] + [("export", "python"), ("export", "javascript")]
        for kind, surface in surfaces:
            for number, row in enumerate(table["cases"]):
                with self.subTest(surface=surface, case=row["case"]):
                    if kind == "page":
                        simulator = self.simulator(*sensors)
                        self.connected(surface, simulator, browser)
                        self.assertEqual(self.load(browser, saved_program(row["program"])), "loaded program.json")
                        began = time.monotonic()
                        self.assertEqual(self.run_program(browser), "finished; motor off")
                        seconds = time.monotonic() - began
                        printed = self.text(browser, "output").splitlines()
                        logged = simulator.commands_logged()
                        simulator.stop()
                        if surface == TRANSPORTS[0]:
                            for export, button, name in [("python", "exportPython", "program.py"),
                                                         ("javascript", "exportJavaScript", "program.js")]:
                                path = os.path.join(self.scratch.name, "case%d-%s" % (number, name))
                                shutil.copy(self.export(browser, button, name), path)
                                exports[export, number] = path
                    else:
                        printed, logged, seconds = self.run_export(surface, exports[surface, number], sensors)
                    self.assertEqual(printed, row.get("printed", []))
                    program_part = len(row["log"])
                    self.assertEqual(without_details(logged[:program_part]), without_details(row["log"]))
                    self.assertEqual(without_details(logged[program_part:]), safe_stop(row["log"]))
                    low, high = row.get("seconds", [0, 20])
                    self.assertTrue(low <= seconds < high, "%.1f s, not %d to %d" % (seconds, low, high))


if __name__ == "__main__":
    unittest.main()
