# SPDX-License-Identifier: MIT
"""The library compiled to WebAssembly, in headless Chromium, over a Web Serial
double whose port is relayed to the simulator's pseudo-terminal."""

import json
import os
import re
import socket
import subprocess
import tempfile
import unittest

from selenium.common.exceptions import TimeoutException
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from bridge import Bridge
from browserPage import SOURCE, StaticFiles, chromium, client_files, open_page, run_in_page
from relay import Relay
from simulator import Simulator

PORT = 3  # COM number of the board the page reaches over the relay
BRIDGE_PORT = 4  # COM number of the board the bridge opens
SILENT_PORT = 5


class BrowserCase(unittest.TestCase):
    """A page with the double installed, its port relayed to a simulator
    started with simulator_options."""

    simulator_options = ("--quiet",)

    @classmethod
    def setUpClass(cls):
        cls.files = StaticFiles(client_files(os.environ["ZARBOLINK_WASM_MODULE"]))
        cls.addClassCleanup(cls.files.stop)
        cls.profile = tempfile.TemporaryDirectory(prefix="zarbolink-chromium-")
        cls.addClassCleanup(cls.profile.cleanup)
        cls.browser = chromium(cls.profile.name)
        cls.addClassCleanup(cls.browser.quit)
        cls.browser.set_script_timeout(20)

    def start_board(self, *options):
        self.simulator = Simulator(*options, port=PORT)
        self.addCleanup(self.simulator.stop)
        self.relay = Relay(self.simulator.link)
        self.addCleanup(self.relay.stop)
        self.addCleanup(open_page(self.browser, self.files.url + "page.html", self.relay.url))

    def run_in_page(self, body):
        """Runs body (an async function's statements) in the page; returns its
        result, or raises with the page's error."""
        outcome = run_in_page(self.browser, body)
        if "error" in outcome:
            self.fail("the page failed: " + outcome["error"])
        return outcome["value"]

    def setUp(self):
        # An earlier test's page and messages are not this one's.
        self.browser.get("about:blank")
        self.browser.get_log("browser")

    def console_errors(self):
        # The dashboard looks for the block editor beside itself, which a folder without it answers with 404.
        return [entry for entry in self.browser.get_log("browser") if entry["level"] == "SEVERE"
                and not re.match(r"\S*/blocks\.html - Failed to load resource: .* 404 ", entry["message"])]


OUTCOME = """
const settle = (promise) => promise.then((value) => ({value}),
                                         (error) => ({code: error.code, message: error.message, name: error.name}));
"""


class ExchangesTest(BrowserCase):
    def test_calls_reach_the_board_and_give_the_library_results(self):
        self.start_board("--sensor", "3=512", "--sensor", "5=7")
        results = self.run_in_page(OUTCOME + """
            const port = await navigator.serial.requestPort();
            const board = await ZarboLinkSerial.open(port);
            const results = {};
            for (const [name, call] of Object.entries({
                ping: () => board.ping(), beep: () => board.beep(), ledOn: () => board.ledOn(),
                ledOff: () => board.ledOff(), sensor3: () => board.sensor(3), sensor5: () => board.sensor(5),
                sensor3max: () => board.sensor(3, "max"), sensor3min: () => board.sensor(3, "min"),
                motorOn: () => board.motorOn(), motorThisway: () => board.motorThisway(),
                setMotorPower: () => board.setMotorPower(5), talk2Motor: () => board.talk2Motor(0x41),
                motorCoast: () => board.motorCoast(), motorOff: () => board.motorOff(),
                sensorOutOfRange: () => board.sensor(9), powerOutOfRange: () => board.setMotorPower(8),
            })) results[name] = await settle(call());
            results.close = await settle(board.close());
            return results;
        """)
        expected = {"ping": 1, "beep": 1, "ledOn": 1, "ledOff": 1, "sensor3": 512, "sensor5": 7,
                    "sensor3max": 512, "sensor3min": 512, "motorOn": 1, "motorThisway": 1, "setMotorPower": 1,
                    "talk2Motor": 1, "motorCoast": 1, "motorOff": 1, "close": 0}
        for name, value in expected.items():
            with self.subTest(call=name):
                self.assertEqual(results[name], {"value": value})
        for name, code in [("sensorOutOfRange", -210), ("powerOutOfRange", -115)]:
            with self.subTest(call=name):
                self.assertEqual(results[name]["code"], code)
                self.assertEqual(results[name]["name"], "ZarboLinkError")
                self.assertIn("(%d)" % code, results[name]["message"])
        # The line as the library sets it up: 9600 8N1, no flow control, DTR and RTS low.
        self.assertEqual(self.relay.notes[0]["open"]["baudRate"], 9600)
        self.assertEqual([self.relay.notes[0]["open"][key] for key in ("dataBits", "stopBits", "parity", "flowControl")],
                         [8, 1, "none", "none"])
        self.assertIn({"signals": {"dataTerminalReady": False, "requestToSend": False}}, self.relay.notes)
        self.assertEqual(self.console_errors(), [])

    def test_motor_off_on_close_runs_as_the_page_ends_its_client(self):
        self.start_board()
        results = self.run_in_page("""
            const results = [];
            for (const [asks, end] of [[true, "close"], [true, "disconnect"], [false, "close"]]) {
                const board = await ZarboLinkSerial.open(await navigator.serial.requestPort());
                const closed = new Promise((resolve) => board.addEventListener("close", resolve));
                if (asks) results.push(await board.motorOffOnClose());
                await board.motorOn();
                board[end]();
                await closed;
            }
            return results;
        """)
        self.assertEqual(results, [True, True])
        self.assertEqual([line.split(":")[0] for line in self.simulator.commands_logged()],
                         ["motor on", "motor off", "motor on", "motor off", "motor on"])

    def test_calls_made_at_once_run_one_after_another(self):
        self.start_board("--sensor", "1=11", "--sensor", "2=22", "--late", "30")
        results = self.run_in_page("""
            const board = await ZarboLinkSerial.open(await navigator.serial.requestPort());
            const results = await Promise.all([board.sensor(1), board.ping(), board.sensor(2), board.beep()]);
            await board.close();
            return results;
        """)
        self.assertEqual(results, [11, 1, 22, 1])
        self.assertEqual([line.split(":")[0].split(" [")[0] for line in self.simulator.commands_logged()][:4],
                         ["sensor 1", "ping", "sensor 2", "beep"])

    def test_calls_made_while_one_waits_in_the_library_wait_their_turn(self):
        # Entering the module while a call waits inside it leaves that call,
        # and every one after it, unsettled for good. The calls are made at
        # once, so any late reply has the ping waiting; one well inside the
        # library's 100 ms leaves room for the relay on a busy machine, and
        # the page's script limit (20 s) for slow exchanges before one hangs.
        self.start_board("--sensor", "1=11", "--late", "30")
        outcome = self.run_in_page(OUTCOME + """
            const board = await ZarboLinkSerial.open(await navigator.serial.requestPort());
            const hung = new Promise((resolve) => setTimeout(() => resolve({hung: true}), 15000));
            const waiting = settle(board.ping());
            const during = [board.status(), board.sensor(1), board.unsubscribe(), board.call("status")].map(settle);
            const all = Promise.all([waiting, ...during, settle(board.close())]);
            return await Promise.race([all, hung]);
        """)
        self.assertEqual([result.get("value") for result in outcome],
                         [1, {"state": "open", "port": 1, "error": None}, 11, True,
                          {"state": "open", "port": 1, "error": None}, 0])

    def test_subscribe_sends_the_sensors_events(self):
        self.start_board("--sensor", "2=200", "--sensor", "4=400")
        samples = self.run_in_page("""
            const board = await ZarboLinkSerial.open(await navigator.serial.requestPort());
            const samples = [];
            const three = new Promise((resolve) => board.addEventListener("sensors", (event) => {
                samples.push(event.detail);
                if (samples.length === 3) resolve();
            }));
            const answer = await board.subscribe([4, 2], 50);
            await Promise.race([three, new Promise((_, reject) => setTimeout(() => reject("no samples"), 5000))]);
            await board.unsubscribe();
            await board.close();
            return {answer, samples};
        """)
        self.assertEqual(samples["answer"], {"sensors": [4, 2], "interval_ms": 50})
        for sample in samples["samples"]:
            self.assertEqual(sample["values"], [400, 200])
            self.assertIsInstance(sample["t"], int)

    def test_unsubscribe_and_close_end_the_sweeps(self):
        self.start_board("--sensor", "2=200")
        outcome = self.run_in_page(OUTCOME + """
            const board = await ZarboLinkSerial.open(await navigator.serial.requestPort());
            const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
            let samples = 0;
            const events = [];
            board.addEventListener("sensors", () => { samples += 1; });
            for (const name of ["sensors", "status", "close"])
                board.addEventListener(name, () => events.push(name));
            const counted = async (ms) => { const before = samples; await pause(ms); return samples - before; };
            const result = {};
            await board.subscribe([2], 50);
            result.subscribed = await counted(500);
            await board.unsubscribe();
            result.afterUnsubscribe = await counted(300);
            // Subscribed again, also while a sweep waits its turn: one sweep every interval.
            await board.subscribe([2], 100);
            await board.subscribe([2], 100);
            result.resubscribed = await counted(1000);
            const closed = new Promise((resolve) => board.addEventListener("close", resolve));
            await board.close();
            await closed;
            events.length = 0;
            result.afterClose = await counted(300);
            result.eventsAfterClose = events;
            result.pingAfterClose = await settle(board.ping());
            return result;
        """)
        self.assertGreaterEqual(outcome["subscribed"], 3)
        self.assertEqual(outcome["afterUnsubscribe"], 0)
        # About 10; two sweeps side by side would give about 20.
        self.assertGreaterEqual(outcome["resubscribed"], 4)
        self.assertLessEqual(outcome["resubscribed"], 13)
        self.assertEqual((outcome["afterClose"], outcome["eventsAfterClose"]), (0, []))
        self.assertEqual(outcome["pingAfterClose"]["code"], 0)


# Calls with bad arguments, each row (name, the calls' JavaScript), for the
# test that both transports give the same errors.
BAD_ARGUMENTS = [
    ("power past 32 bits", "board.setMotorPower(2 ** 32 + 5)"),
    ("power not given", "board.setMotorPower()"),
    ("power as text", 'board.setMotorPower("3")'),
    ("power out of the board's range", "board.setMotorPower(8)"),
    ("a fractional sensor", "board.sensor(3.7)"),
    ("a sensor out of range", "board.sensor(9)"),
    ("an unknown mode", 'board.sensor(3, "mean")'),
    ("talk2Motor of null", "board.talk2Motor(null)"),
    ("subscribe to sensor 9", "board.subscribe([9], 100)"),
    ("subscribe without a pause", "board.subscribe([1], 0)"),
    ("subscribe to one sensor twice", "board.subscribe([1, 1], 100)"),
    ("subscribe to no list", "board.subscribe(3, 100)"),
    ("an unknown method", 'board.call("vesrion")'),
    ("an unknown parameter", 'board.call("ping", {loud: true})'),
]


class BothTransportsTest(BrowserCase):
    """The one client gives the same results, errors and events over the
    bridge as over Web Serial."""

    def on_both(self, options, scenario):
        """Runs scenario (an async function of a client, as JavaScript) over a
        bridge to one simulator and over Web Serial to another, both started
        with options; returns {"bridge": its result, "serial": its result}."""
        self.start_board(*options)
        bridged = Simulator(*options, port=BRIDGE_PORT)
        self.addCleanup(bridged.stop)
        with Bridge("--allow-origin", self.files.url.rstrip("/")) as bridge:
            return self.run_in_page(OUTCOME + """
                const scenario = %s;
                const bridge = await ZarboLinkClient.connect(%r);
                await bridge.open(%d);
                const serial = await ZarboLinkSerial.open(await navigator.serial.requestPort());
                const result = {bridge: await scenario(bridge), serial: await scenario(serial)};
                bridge.disconnect();
                return result;
            """ % (scenario, bridge.rpc_url, BRIDGE_PORT))

    def test_bad_arguments_get_the_same_errors_on_both_transports(self):
        calls = "[%s]" % ", ".join("() => %s" % call for _, call in BAD_ARGUMENTS)
        outcome = self.on_both(("--quiet",), """async (board) => {
            const statuses = [];
            board.addEventListener("status", (event) => statuses.push(event.detail));
            const results = [];
            for (const call of %s) results.push(await settle(call()));
            results.push(await settle(board.ping()));
            // Refused arguments say nothing about the board: it stays open, with no event.
            results.push({state: (await board.status()).state, statuses: [...statuses]});
            await board.close();
            return results;
        }""" % calls)
        rows = [name for name, _ in BAD_ARGUMENTS] + ["a ping after them", "the status after them"]
        for name, over_bridge, over_serial in zip(rows, outcome["bridge"], outcome["serial"]):
            with self.subTest(call=name):
                self.assertEqual(over_serial, over_bridge)
        codes = {name: result.get("code") for name, result in zip(rows, outcome["serial"])}
        for name in ["power past 32 bits", "power not given", "a fractional sensor", "subscribe to sensor 9",
                     "subscribe without a pause"]:
            with self.subTest(call=name):
                self.assertEqual(codes[name], -32602)
        self.assertEqual(codes["an unknown method"], -32601)
        self.assertEqual((codes["power out of the board's range"], codes["a sensor out of range"]), (-115, -210))
        self.assertEqual(outcome["serial"][-2:], [{"value": 1}, {"state": "open", "statuses": []}])

    def test_events_and_results_are_the_same_on_both_transports(self):
        outcome = self.on_both(("--sensor", "2=200", "--sensor", "4=400"), """async (board) => {
            const events = [];
            for (const name of ["sensors", "status", "close"])
                board.addEventListener(name, (event) => events.push({name, detail: event.detail ?? null}));
            const status = await board.status();
            const port = status.port;
            const answer = await board.subscribe([4, 2], 50);
            const start = Date.now();
            while (events.length < 3 && Date.now() - start < 5000) await new Promise((r) => setTimeout(r, 20));
            const unsubscribed = await board.unsubscribe();
            await new Promise((r) => setTimeout(r, 200));
            const samples = events.splice(0).map(({name, detail}) =>
                ({name, values: detail.values, recent: Number.isInteger(detail.t) && Math.abs(Date.now() - detail.t) < 5000}));
            const closed = await board.close();
            await new Promise((r) => setTimeout(r, 100));
            const same = (detail) => detail && detail.port === port ? {...detail, port: "the one opened"} : detail;
            return {status: same(status), answer, unsubscribed, samples: samples.slice(0, 3), closed,
                    after: events.map(({name, detail}) => ({name, detail: same(detail)})).filter(({name}) => name !== "close")};
        }""")
        self.assertEqual(outcome["serial"], outcome["bridge"])
        sample = {"name": "sensors", "values": [400, 200], "recent": True}
        self.assertEqual(outcome["serial"], {
            "status": {"state": "open", "port": "the one opened", "error": None},
            "answer": {"sensors": [4, 2], "interval_ms": 50}, "unsubscribed": True, "samples": [sample] * 3,
            "closed": 0, "after": [{"name": "status", "detail": {"state": "closed", "port": "the one opened",
                                                                  "error": None}}]})


class FailuresTest(BrowserCase):
    def test_a_silent_board_fails_after_the_library_wait(self):
        self.start_board("--silent")
        outcome = self.run_in_page(OUTCOME + """
            const board = await ZarboLinkSerial.open(await navigator.serial.requestPort());
            const statuses = [];
            board.addEventListener("status", (event) => statuses.push(event.detail));
            const start = performance.now();
            const ping = await settle(board.ping());
            const elapsed = performance.now() - start;
            await board.close();
            return {ping, elapsed, statuses};
        """)
        self.assertEqual(outcome["ping"]["code"], -107)
        self.assertEqual(outcome["ping"]["message"], "no reply from the board within 100 ms (-107)")
        # The library's one wait of 100 ms, with a generous margin for a loaded machine.
        self.assertGreaterEqual(outcome["elapsed"], 95)
        self.assertLess(outcome["elapsed"], 1000)
        # As the bridge reports it: failing, then closed by close().
        self.assertEqual([status["state"] for status in outcome["statuses"]], ["failing", "closed"])

    def test_an_unplugged_board_fails_the_call_at_once_and_every_call_after(self):
        # The simulator answers one command, then vanishes as an unplugged adapter.
        self.start_board("--hangup-after", "1")
        outcome = self.run_in_page(OUTCOME + """
            const port = await navigator.serial.requestPort();
            const board = await ZarboLinkSerial.open(port);
            let disconnected = false;
            navigator.serial.addEventListener("disconnect", () => { disconnected = true; });
            const first = await settle(board.ping());
            const during = await settle(board.ping());
            const after = await settle(board.ping());
            const closed = await settle(board.close());
            const reopened = await settle(ZarboLinkSerial.open(port));
            return {first, during, after, closed, disconnected, reopened};
        """)
        self.assertEqual(outcome["first"], {"value": 1})
        self.assertTrue(outcome["disconnected"])
        self.assertIn(outcome["during"]["code"], (-104, -107))
        self.assertEqual(outcome["after"]["code"], -104)
        self.assertEqual(outcome["closed"], {"value": 0})
        self.assertEqual(outcome["reopened"]["code"], -101)

    def test_connect_fails_with_the_library_code_when_the_port_cannot_open(self):
        self.start_board("--quiet")
        self.relay.stop()  # nothing answers at the relay's address now
        outcome = self.run_in_page(OUTCOME + """
            return await settle(ZarboLinkSerial.open(await navigator.serial.requestPort()));
        """)
        self.assertEqual(outcome["code"], -101)
        self.assertEqual(outcome["message"], "could not open the serial port (-101)")

    def test_a_port_that_opens_but_cannot_be_set_up_is_let_go(self):
        # As the bridge does: the library keeps such a port open, so the page
        # must close it, or the port stays taken and COM1, the working port,
        # cannot be opened again. Each row: what comes before the open of COM2
        # whose handshaking step fails, the status events it causes, whether
        # the Web Serial port is open after it, and a ping's result then.
        failed = {"state": "closed", "port": 2, "error": {"code": -103, "message":
                  "could not switch off flow control (-103)"}}
        rows = [
            ("no port working", 'await board.call("close");', [failed], False, -104),
            ("COM1 working", "", [failed, {"state": "open", "port": 1, "error": None}], True, 1),
        ]
        self.start_board("--quiet")
        for name, before, statuses, open_after, ping in rows:
            with self.subTest(before=name):
                outcome = self.run_in_page(OUTCOME + """
                    const port = await navigator.serial.requestPort();
                    const board = await ZarboLinkSerial.open(port);
                    %s
                    const statuses = [];
                    board.addEventListener("status", (event) => statuses.push(event.detail));
                    port.setSignals = async () => {
                        delete port.setSignals;
                        throw new DOMException("The device refused.", "NetworkError");
                    };
                    const opened = await settle(board.open(2));
                    const openAfter = port.readable !== null;
                    const ping = await settle(board.ping());
                    const seen = [...statuses];
                    await board.close();
                    return {opened, statuses: seen, openAfter, ping: ping.code ?? ping.value};
                """ % before)
                self.assertEqual(outcome["opened"]["code"], -103)
                self.assertEqual(outcome["statuses"], statuses)
                self.assertEqual(outcome["openAfter"], open_after)
                self.assertEqual(outcome["ping"], ping)

    def test_connect_to_a_bridge_that_is_not_there_fails_with_code_0(self):
        self.start_board("--quiet")
        with Bridge() as bridge:
            url = bridge.rpc_url
        outcome = self.run_in_page(OUTCOME + "return await settle(ZarboLinkClient.connect(%r));" % url)
        self.assertEqual(outcome, {"code": 0, "message": "cannot connect to " + url, "name": "ZarboLinkError"})


CORE = """
const { default: createZarboLink } = await import("/zarbolink-wasm.js");
const port = await navigator.serial.requestPort();
const core = await createZarboLink();
core.webSerial.attach(port);
// The module's one entry, the bridge's JSON-RPC: a call's result, or its
// error's code. The reply is the last line, after any notifications.
let requestId = 0;
const request = async (method, params) => {
    const message = {jsonrpc: "2.0", id: ++requestId, method};
    if (params !== undefined) message.params = params;
    const out = await core.ccall("zarbolinkRequest", "string", ["string"], [JSON.stringify(message)], {async: true});
    const reply = JSON.parse(out.trim().split("\\n").pop());
    return "error" in reply ? reply.error.code : reply.result;
};
const call = (name, port) => request(name === "connect" ? "open" : name, port === undefined ? undefined : {port});
const timed = async (name) => {
    const start = performance.now();
    const result = await call(name);
    return {result, elapsed: performance.now() - start};
};
"""


class CoreTest(BrowserCase):
    """The WebAssembly module itself, without the client around it."""

    def pings_logged(self):
        return sum(1 for line in self.simulator.commands_logged() if line.startswith("ping"))

    def test_the_same_module_connects_again_after_close(self):
        self.start_board("--quiet")
        results = self.run_in_page(CORE + """
            const results = [];
            for (const name of ["connect", "ping", "close", "connect", "ping", "close"])
                results.push(await (name === "connect" ? call(name, 1) : call(name)));
            return results;
        """)
        self.assertEqual(results, [1, 1, 0, 1, 1, 0])

    def test_a_late_board_is_waited_for_call_after_call(self):
        # Each call starts while the wait of the one before would still be
        # running: its own wait must last the library's 100 ms from its start.
        self.start_board("--quiet", "--late", "60")
        outcome = self.run_in_page(CORE + """
            await call("connect", 1);
            const pings = [];
            for (let i = 0; i < 5; ++i) pings.push(await timed("ping"));
            await call("close");
            return pings;
        """)
        self.assertEqual([ping["result"] for ping in outcome], [1] * 5, outcome)
        self.assertTrue(all(ping["elapsed"] >= 55 for ping in outcome), outcome)

    def test_a_write_the_device_does_not_take_in_time_is_abandoned_whole(self):
        # Each row: what the port does with the ping's frame, then the ping's
        # result and how long it took (a little early for the page's coarse
        # clock); the next ping must work and only the frames that went out may
        # reach the board.
        rows = [
            # A slow device: well within the write's limit of about a second.
            ("held 400 ms", "port.holdWrites(); setTimeout(() => port.releaseWrites(), 400);", 1, 390, 1000, 2),
            # Never taken: the write fails at its limit and its bytes never go
            # out, not even behind the next frame once the device takes data.
            ("held past the limit", "port.holdWrites();", -104, 950, 5000, 1),
            # Refused at once: a failed write, not a board that stays silent.
            ("refused", "port.refuseWrites(true);", -104, 0, 1000, 1),
        ]
        self.start_board()  # it logs each command
        for name, fault, result, at_least, below, pings in rows:
            with self.subTest(write=name):
                before = self.pings_logged()
                outcome = self.run_in_page(CORE + """
                    await call("connect", 1);
                    %s
                    const faulty = await timed("ping");
                    port.releaseWrites();
                    port.refuseWrites(false);
                    const next = await call("ping");
                    await call("close");
                    return {faulty, next};
                """ % fault)
                self.assertEqual(outcome["faulty"]["result"], result)
                self.assertGreaterEqual(outcome["faulty"]["elapsed"], at_least)
                self.assertLess(outcome["faulty"]["elapsed"], below)
                self.assertEqual(outcome["next"], 1)
                self.assertEqual(self.pings_logged() - before, pings)

    def test_a_finished_write_leaves_no_time_limit_armed(self):
        # A write that went out ends its limit (about a second for a ping):
        # a port left idle past it keeps its writer.
        self.start_board()
        outcome = self.run_in_page(CORE + """
            await call("connect", 1);
            const first = await call("ping");
            await new Promise((resolve) => setTimeout(resolve, 2000));
            const aborts = port.aborts;
            const next = await call("ping");
            await call("close");
            return {first, aborts, next};
        """)
        self.assertEqual(outcome, {"first": 1, "aborts": 0, "next": 1})

    def test_a_flooding_device_fills_the_input_queue_and_no_more(self):
        self.start_board("--quiet")
        outcome = self.run_in_page(CORE + """
            const flood = async () => {
                // 256 KiB as a device that ignores the baud rate sends it: the
                // first 2 KiB "a", the rest "b".
                for (let sent = 0; sent < 256 * 1024; sent += 1024)
                    port.deliver(new Uint8Array(1024).fill(sent < 2048 ? 0x61 : 0x62));
                await new Promise((resolve) => setTimeout(resolve, 50));
            };
            await call("connect", 1);
            await flood();
            const kept = [];
            for (let byte; (byte = core.webSerial.read()) >= 0;) kept.push(byte);
            await flood();
            const calls = [];
            while (calls.length < 12 && calls.filter((result) => result === 1).length < 3)
                calls.push(await call("ping"));
            await call("close");
            return {kept: kept.length, keptA: kept.every((byte) => byte === 0x61), calls};
        """)
        # What the library asks for as its input queue is kept, the oldest first.
        self.assertEqual(outcome["kept"], 2048)
        self.assertTrue(outcome["keptA"])
        # Each failed call skips one header search's worth of the queue (257
        # bytes without a header), so a few calls drain it; the calls after work.
        calls = outcome["calls"]
        self.assertIn(1, calls)
        failed = calls.index(1)
        self.assertLessEqual(failed, 8, calls)
        self.assertEqual(calls[failed:], [1, 1, 1], calls)
        self.assertTrue(all(result == -109 for result in calls[:failed]), calls)


class ContractTest(BrowserCase):
    """The table every backend must pass (tests/hostile/boardContract.h), its
    rows as contract-rows prints them, each made by the bridge's request."""

    def test_every_board_command_of_the_shared_contract_writes_its_frame_and_succeeds(self):
        printed = subprocess.run([os.environ["ZARBOLINK_CONTRACT_ROWS"]], capture_output=True, text=True)
        self.assertEqual(printed.returncode, 0, printed.stderr)
        rows = json.loads(printed.stdout)
        self.start_board("--quiet")
        outcome = self.run_in_page(CORE + """
            const rows = %s;
            port.recordWrites();
            const opened = await call("connect", 1);
            const calls = [];
            for (const {request: {method, params}} of rows) {
                const before = port.written.length;
                const result = await request(method, params);
                calls.push({result, written: port.written.slice(before)});
            }
            return {opened, calls, closed: await call("close")};
        """ % json.dumps(rows))
        self.assertEqual((outcome["opened"], outcome["closed"]), (1, 0))
        self.assertEqual(len(outcome["calls"]), len(rows))
        for row, call in zip(rows, outcome["calls"]):
            with self.subTest(command=row["export"], argument=row["argument"], request=row["request"]):
                self.assertEqual(call["written"], row["frame"])
                if row["frame"]:
                    low, high = row["success"]
                    self.assertTrue(low <= call["result"] <= high, call["result"])
                else:  # the argument is refused, nothing is written
                    self.assertIn(call["result"], row["failures"])


class DoubleTest(BrowserCase):
    """The double keeps to the Web Serial API where the library relies on it."""

    def test_the_double_behaves_as_the_api_documents(self):
        self.start_board("--quiet")
        outcome = self.run_in_page("""
            const port = await navigator.serial.requestPort();
            const name = (promise) => promise.then(() => "resolved", (error) => error.name);
            const result = {before: [port.readable, port.writable], info: port.getInfo()};
            result.noBaudRate = await name(port.open({}));
            result.badDataBits = await name(port.open({baudRate: 9600, dataBits: 5}));
            result.closeClosed = await name(port.close());
            result.open = await name(port.open({baudRate: 9600}));
            result.openTwice = await name(port.open({baudRate: 9600}));
            const reader = port.readable.getReader();
            result.closeLocked = await name(port.close());
            reader.releaseLock();
            result.close = await name(port.close());
            result.after = [port.readable, port.writable];
            return result;
        """)
        self.assertEqual(outcome["before"], [None, None])
        self.assertEqual(sorted(outcome["info"]), ["usbProductId", "usbVendorId"])
        self.assertEqual({key: outcome[key] for key in
                          ("noBaudRate", "badDataBits", "closeClosed", "open", "openTwice", "closeLocked", "close")},
                         {"noBaudRate": "TypeError", "badDataBits": "TypeError", "closeClosed": "InvalidStateError",
                          "open": "resolved", "openTwice": "InvalidStateError", "closeLocked": "TypeError",
                          "close": "resolved"})
        self.assertEqual(outcome["after"], [None, None])


class ServedTest(BrowserCase):
    """The clients and the dashboard as zarbolink serve serves them, and the
    dashboard as plain static files on another web server."""

    def text(self, element_id):
        return self.browser.find_element(By.ID, element_id).text

    def wait_for(self, condition, what):
        try:
            WebDriverWait(self.browser, 10).until(lambda _: condition())
        except TimeoutException:
            self.fail("waited 10 s for " + what)

    def test_the_bridge_serves_the_client_under_its_own_policy(self):
        # No double and no set-aside policy: the module must load and compile as served.
        with Bridge() as bridge:
            self.browser.get(bridge.url)
            outcome = run_in_page(self.browser, OUTCOME + """
                const { ZarboLinkSerial } = await import("/zarbolink-serial.js");
                const unopenable = Object.assign(new EventTarget(), {
                    open: async () => { throw new DOMException("Failed to open serial port.", "NetworkError"); }});
                return await settle(ZarboLinkSerial.open(unopenable));
            """)
            self.assertEqual(outcome["value"]["code"], -101)
            self.assertEqual(self.console_errors(), [])

    def test_a_page_of_the_bridge_imports_the_web_serial_client_from_it(self):
        self.start_board("--sensor", "3=512")
        with Bridge() as bridge:
            silent = Simulator("--silent", port=SILENT_PORT)
            self.addCleanup(silent.stop)
            silent_relay = Relay(silent.link)
            self.addCleanup(silent_relay.stop)
            remove = open_page(self.browser, bridge.url, self.relay.url, ready=None)
            outcome = run_in_page(self.browser, OUTCOME + """
                const { ZarboLinkSerial } = await import("/zarbolink-serial.js");
                const board = await ZarboLinkSerial.open(await navigator.serial.requestPort());
                const result = {ping: await settle(board.ping()), sensor3: await settle(board.sensor(3))};
                await board.close();
                return result;
            """)
            remove()
            self.assertEqual(outcome, {"value": {"ping": {"value": 1}, "sensor3": {"value": 512}}})
            self.addCleanup(open_page(self.browser, bridge.url, silent_relay.url, ready=None))
            outcome = run_in_page(self.browser, OUTCOME + """
                const { ZarboLinkSerial } = await import("/zarbolink-serial.js");
                const board = await ZarboLinkSerial.open(await navigator.serial.requestPort());
                const ping = await settle(board.ping());
                await board.close();
                return ping.code;
            """)
            self.assertEqual(outcome, {"value": -107})

    def test_the_dashboard_connects_over_usb_and_back_to_the_bridge(self):
        self.start_board("--sensor", "3=512")
        bridged = Simulator("--sensor", "3=300", port=BRIDGE_PORT)
        self.addCleanup(bridged.stop)
        with Bridge("--com", str(BRIDGE_PORT)) as bridge:
            self.addCleanup(open_page(self.browser, bridge.url, self.relay.url, ready=None))
            self.wait_for(lambda: self.text("sensor3") == "300", "the bridge's readings")
            self.browser.find_element(By.ID, "usb").click()
            self.wait_for(lambda: self.text("state") == "USB: connected" and self.text("sensor3") == "512",
                          "the readings over USB")
            self.browser.find_element(By.XPATH, "//button[text()='Beep']").click()
            self.wait_for(lambda: self.text("result") == "Beep: 1", "the beep's result")
            self.browser.find_element(By.ID, "close").click()
            self.wait_for(lambda: self.text("state") == "COM%d: connected" % BRIDGE_PORT
                          and self.text("sensor3") == "300", "the bridge again")
        self.assertIn("beep: beep number 1", self.simulator.commands_logged())

    def test_the_dashboard_as_static_files_reaches_a_named_bridge(self):
        self.start_board("--quiet")
        bridged = Simulator("--sensor", "3=300", port=BRIDGE_PORT)
        self.addCleanup(bridged.stop)
        dashboard = os.path.join(SOURCE, "tools", "serve", "web")
        files = StaticFiles([os.path.join(dashboard, name) for name in sorted(os.listdir(dashboard))]
                            + client_files(os.environ["ZARBOLINK_WASM_MODULE"])[:3])
        self.addCleanup(files.stop)
        with Bridge("--com", str(BRIDGE_PORT), "--allow-origin", files.url.rstrip("/")) as bridge:
            page = files.url + "index.html?bridge=" + bridge.rpc_url
            self.addCleanup(open_page(self.browser, page, self.relay.url, ready=None))
            self.wait_for(lambda: self.text("state") == "COM%d: connected" % BRIDGE_PORT
                          and self.text("sensor3") == "300", "the named bridge's readings")
            self.assertFalse(self.browser.find_element(By.ID, "usb").get_attribute("hidden"))
            self.wait_for(lambda: self.browser.find_elements(By.CSS_SELECTOR, "#blocks[data-checked][hidden]"),
                          "the editor's link left hidden, the folder lacking it")
            self.assertEqual(self.console_errors(), [])

    def test_a_bridge_try_that_fails_once_usb_is_up_leaves_the_usb_state(self):
        # A bridge address that takes connections and never answers holds the page's try under way
        # while it goes over to USB; the try then fails, as one to an absent bridge does.
        self.start_board("--sensor", "3=512")
        listener = socket.create_server(("127.0.0.1", 0))
        held = []
        self.addCleanup(lambda: [connection.close() for connection in [listener, *held]])
        dashboard = os.path.join(SOURCE, "tools", "serve", "web")
        files = StaticFiles([os.path.join(dashboard, name) for name in sorted(os.listdir(dashboard))]
                            + client_files(os.environ["ZARBOLINK_WASM_MODULE"])[:3])
        self.addCleanup(files.stop)
        page = files.url + "index.html?bridge=ws://127.0.0.1:%d/rpc" % listener.getsockname()[1]
        self.addCleanup(open_page(self.browser, page, self.relay.url, ready=None))
        listener.settimeout(10)
        held.append(listener.accept()[0])
        self.browser.find_element(By.ID, "usb").click()
        self.wait_for(lambda: self.text("state") == "USB: connected" and self.text("sensor3") == "512",
                      "the readings over USB")
        listener.close()
        held.pop().close()
        with self.assertRaises(TimeoutException, msg="the failed try of the bridge took the USB state over"):
            WebDriverWait(self.browser, 3).until(lambda _: self.text("state") != "USB: connected")


if __name__ == "__main__":
    unittest.main()
