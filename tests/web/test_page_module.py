# SPDX-License-Identifier: MIT
"""The page module's own rules, in headless Chromium: what it refuses, what
it turns off at close, its sweeps and batches, its transport's timers, ring
and lost device, and the client's queue when the transport ends or the
module fails. The port is the Web Serial double relayed to zarbo-sim; where
a case needs control the relay lacks, the double's own (mute, deliver, lose)."""

import json
import unittest

from selenium.webdriver.support.ui import WebDriverWait

from test_web_serial import CORE, OUTCOME, BrowserCase

# Waits for promise at most ms; "hung" when it has not settled by then.
BOUNDED = """
const bounded = (promise, ms) => Promise.race([promise, new Promise((resolve) => setTimeout(() => resolve("hung"), ms))]);
"""


class RequestsTest(BrowserCase):
    def test_a_message_over_the_byte_cap_is_refused_and_the_module_goes_on(self):
        # Each row: the call (JavaScript of `board`, `nested(depth)` and
        # `pad(n)`, which pads a ping to n bytes of JSON), then the code it
        # gets: within the cap as the bridge answers it, past it -32600.
        rows = [
            ("exactly the cap", 'board.call("ping", {pad: pad(4096)})', -32602),
            ("one byte past it", 'board.call("ping", {pad: pad(4097)})', -32600),
            ("past it in UTF-8 only", 'board.call("ping", {pad: "\\u00e9".repeat(2100)})', -32600),
            ("an array as deep as the cap holds", "board.open(nested(2000))", -32602),
            ("an array as deep as the cap holds, by position", 'board.call("open", [nested(2000)])', -32602),
            ("a 20000-deep array", "board.open(nested(20000))", -32600),
            ("a 20000-deep array by position", 'board.call("open", [nested(20000)])', -32600),
            ("600 KB of text", 'board.call("ping", {pad: "x".repeat(600 * 1024)})', -32600),
            ("600 KB of arrays", 'board.call("open", [Array(200 * 1024).fill([])])', -32600),
        ]
        self.start_board("--quiet")
        outcome = self.run_in_page(OUTCOME + BOUNDED + """
            const board = await ZarboLinkSerial.open(await navigator.serial.requestPort());
            const nested = (depth) => { let value = []; while (--depth > 0) value = [value]; return value; };
            const pad = (n) => {
                const bare = JSON.stringify({jsonrpc: "2.0", id: board.nextId, method: "ping", params: {pad: ""}});
                return "x".repeat(n - bare.length);
            };
            const results = [];
            for (const call of [%s]) {
                const result = await bounded(settle(call()), 5000);
                results.push({result, ping: await bounded(settle(board.ping()), 5000)});
            }
            await settle(board.close());
            return results;
        """ % ", ".join("() => " + call for _, call, _ in rows))
        for (name, _, code), result in zip(rows, outcome):
            with self.subTest(message=name):
                self.assertEqual(result["result"].get("code"), code, result)
                if code == -32600:
                    self.assertEqual(result["result"]["message"], "Invalid Request: a message over 4096 bytes")
                self.assertEqual(result["ping"], {"value": 1})

    def test_a_message_over_the_cap_is_refused_to_its_id_when_one_is_read(self):
        # Each row: a message over the cap as the module's entry gets it, and
        # the id of its refusal: the top-level request's, where it is one.
        pad = "x" * 5000
        rows = [
            ("a string id", {"jsonrpc": "2.0", "id": "seven", "method": "ping", "params": {"pad": pad}}, "seven"),
            ("the id after the padding", {"jsonrpc": "2.0", "method": "ping", "params": {"pad": pad}, "id": 8}, 8),
            ("an id only inside the params", {"jsonrpc": "2.0", "method": "ping", "params": {"id": 9, "pad": pad}},
             None),
            ("an object as the id", {"jsonrpc": "2.0", "id": {"n": 10}, "method": "ping", "params": {"pad": pad}},
             None),
            ("an array as the id", {"jsonrpc": "2.0", "id": [12], "method": "ping", "params": {"pad": pad}}, None),
            ("a batch", [{"jsonrpc": "2.0", "id": 11, "method": "ping", "params": {"pad": pad}}], None),
        ]
        self.start_board("--quiet")
        outcome = self.run_in_page(CORE + """
            const replies = [];
            for (const message of %s)
                replies.push(await core.ccall("zarbolinkRequest", "string", ["string"], [JSON.stringify(message)],
                                              {async: true}));
            return replies;
        """ % json.dumps([message for _, message, _ in rows]))
        for (name, _, request_id), reply in zip(rows, outcome):
            with self.subTest(message=name):
                self.assertEqual(json.loads(reply), {"jsonrpc": "2.0", "id": request_id, "error": {
                    "code": -32600, "message": "Invalid Request: a message over 4096 bytes"}})

    def test_a_batch_is_answered_with_one_array_of_its_replies(self):
        # Each row: the batch's requests, and the ids of the replies in it.
        ping = {"jsonrpc": "2.0", "method": "ping"}
        rows = [
            ("two calls", [dict(ping, id=1), dict(ping, id=2)], [1, 2]),
            ("a notification first", [ping, dict(ping, id=3), dict(ping, id=4)], [3, 4]),
            ("a refused one between", [dict(ping, id=5), {"jsonrpc": "2.0", "id": 6}, dict(ping, id=7)], [5, 6, 7]),
        ]
        self.start_board("--quiet")
        outcome = self.run_in_page(CORE + """
            await call("connect", 1);
            const replies = [];
            for (const batch of %s)
                replies.push(await core.ccall("zarbolinkRequest", "string", ["string"], [JSON.stringify(batch)],
                                              {async: true}));
            await call("close");
            return replies;
        """ % json.dumps([batch for _, batch, _ in rows]))
        for (name, _, ids), reply in zip(rows, outcome):
            with self.subTest(batch=name):
                answers = json.loads(reply)
                self.assertEqual([answer["id"] for answer in answers], ids)


class MotorOffOnCloseTest(BrowserCase):
    def test_close_turns_off_every_motor_selection_the_page_used(self):
        # Each row: the calls after motorOffOnClose, and the motor-offs its
        # close sends (as the simulator logs them: the selection in force).
        rows = [
            ("no selection sent", "await board.motorOn();", ["motor off: selection 0x00"]),
            ("a ping and sensor reads after the motor call",
             "await board.motorOn(); await board.ping(); await board.sensor(1); await board.sensor(2, 'max');"
             " await board.status();",
             ["motor off: selection 0x00"]),
            ("two selections, in order of first use",
             "await board.talk2Motor(1); await board.motorOn(); await board.talk2Motor(2); await board.motorOff();"
             " await board.talk2Motor(1);",
             ["talk2Motor 0x01", "motor off: selection 0x01", "talk2Motor 0x02", "motor off: selection 0x02"]),
            ("one selection by two values of the same low byte",
             "await board.talk2Motor(0x105); await board.motorOn(); await board.talk2Motor(5);",
             ["talk2Motor 0x05", "motor off: selection 0x05"]),
        ]
        self.start_board()
        for name, calls, offs in rows:
            with self.subTest(calls=name):
                before = len(self.simulator.commands_logged())
                self.run_in_page("""
                    const board = await ZarboLinkSerial.open(await navigator.serial.requestPort());
                    await board.motorOffOnClose();
                    %s
                    const closed = new Promise((resolve) => board.addEventListener("close", resolve));
                    await board.close();
                    await closed;
                """ % calls)
                logged = self.simulator.commands_logged()[before:]
                self.assertEqual([shortened(line) for line in logged[-len(offs):]], offs, logged)
                self.assertNotIn("motor off", shortened(logged[-len(offs) - 1]), logged)


def shortened(line):
    """A simulator's line as the motor-off rows name it."""
    if line.startswith("talk2Motor"):
        return "talk2Motor " + line.split()[-1]
    if line.startswith("motor "):
        return line.split(":")[0] + ": selection " + line.split()[-1]
    return line.split(":")[0]


class SweepsTest(BrowserCase):
    def test_a_reading_of_0_is_a_value_of_the_sweep(self):
        self.start_board("--sensor", "1=0", "--sensor", "2=5", "--sensor", "3=0")
        samples = self.run_in_page(BOUNDED + """
            const board = await ZarboLinkSerial.open(await navigator.serial.requestPort());
            const samples = [];
            const three = new Promise((resolve) => board.addEventListener("sensors", (event) => {
                samples.push(event.detail.values);
                if (samples.length === 3) resolve();
            }));
            await board.subscribe([1, 2, 3], 50);
            await bounded(three, 5000);
            await board.close();
            return samples;
        """)
        self.assertEqual(samples, [[0, 5, 0]] * 3)

    def test_a_board_that_stops_answering_during_sweeps_shows_in_the_status(self):
        self.start_board("--sensor", "1=10")
        outcome = self.run_in_page(BOUNDED + """
            const port = await navigator.serial.requestPort();
            const board = await ZarboLinkSerial.open(port);
            const statuses = [];
            const failing = new Promise((resolve) => board.addEventListener("status", (event) => {
                statuses.push(event.detail);
                if (event.detail.state === "failing") resolve();
            }));
            const sampled = new Promise((resolve) => board.addEventListener("sensors", resolve, {once: true}));
            await board.subscribe([1], 50);
            await bounded(sampled, 5000);
            port.mute(true);
            await bounded(failing, 5000);
            port.mute(false);
            await board.close();
            return statuses;
        """)
        self.assertEqual(outcome[0], {"state": "failing", "port": 1, "error": {
            "code": -107, "message": "no reply from the board within 100 ms (-107)"}})


class TransportTest(BrowserCase):
    """The JavaScript half of the backend (webSerial.js), reached in the module."""

    def test_a_wait_ends_at_its_own_timeout_whatever_the_waits_before(self):
        # Each row: the timeout of a wait that data ends at once, then the
        # timeout of the next wait, which nothing ends: it must time out
        # (1460) after its own timeout, whether the timer left from the first
        # is due later (it must not be waited for) or earlier (it must be set
        # again for the rest).
        rows = [("a long one before", 3000, 60), ("a short one before", 60, 300)]
        self.start_board("--quiet")
        outcome = self.run_in_page(CORE + BOUNDED + """
            await call("connect", 1);
            const results = [];
            for (const [first, second] of %s) {
                const data = core.webSerial.wait(first);
                port.deliver([0x55]);
                const ended = await data;
                while (core.webSerial.read() >= 0);
                const start = performance.now();
                const result = await bounded(core.webSerial.wait(second), 5000);
                results.push({ended, result, elapsed: performance.now() - start});
            }
            await call("close");
            return results;
        """ % json.dumps([[first, second] for _, first, second in rows]))
        for (name, _, second), result in zip(rows, outcome):
            with self.subTest(before=name):
                self.assertEqual((result["ended"], result["result"]), (0, 1460), result)
                self.assertGreaterEqual(result["elapsed"], second - 5)
                self.assertLess(result["elapsed"], second + 1000)

    def test_a_board_silent_right_after_an_answer_fails_its_next_call(self):
        # The answered ping leaves its wait's timer set; the next wait outlives it.
        self.start_board("--quiet")
        outcome = self.run_in_page(CORE + BOUNDED + """
            await call("connect", 1);
            const answered = await call("ping");
            port.mute(true);
            const silent = await bounded(timed("ping"), 5000);
            port.mute(false);
            await call("close");
            return {answered, silent};
        """)
        self.assertEqual(outcome["answered"], 1)
        self.assertNotEqual(outcome["silent"], "hung")
        self.assertEqual(outcome["silent"]["result"], -107)
        self.assertGreaterEqual(outcome["silent"]["elapsed"], 95)
        self.assertLess(outcome["silent"]["elapsed"], 1000)

    def test_bytes_arrive_in_order_wherever_a_chunk_meets_the_ring_end(self):
        # The library's input queue, the ring, holds 2048 bytes. Each row:
        # how many bytes come and are read first (moving the ring's start),
        # then a chunk's length; what fits of it must be read back as sent.
        rows = [("ending at the ring's end", 2000, 48), ("wrapping by one byte", 2000, 49),
                ("wrapping by many", 1500, 1000), ("wrapping, larger than the ring", 1000, 3000)]
        self.start_board("--quiet")
        outcome = self.run_in_page(CORE + """
            await call("connect", 1);
            const settled = () => new Promise((resolve) => setTimeout(resolve, 50));
            const readAll = () => { const bytes = []; for (let b; (b = core.webSerial.read()) >= 0;) bytes.push(b); return bytes; };
            const results = [];
            for (const [before, length] of %s) {
                // Back to the ring's start: a reconnect empties it.
                await call("close");
                await call("connect", 1);
                port.deliver(new Uint8Array(before));
                await settled();
                const first = readAll().length;
                const chunk = Uint8Array.from({length}, (_, i) => (i * 7 + 1) %% 256);
                port.deliver(chunk);
                await settled();
                const read = readAll();
                const sent = Array.from(chunk.subarray(0, 2048));
                results.push({first, same: read.length === sent.length && read.every((b, i) => b === sent[i]),
                              read: read.length});
            }
            await call("close");
            return results;
        """ % json.dumps([[before, length] for _, before, length in rows]))
        for (name, before, length), result in zip(rows, outcome):
            with self.subTest(chunk=name):
                self.assertEqual(result, {"first": before, "same": True, "read": min(length, 2048)})

    def test_a_wait_on_an_unplugged_device_says_it_is_gone(self):
        # Each row: when the device goes, before the wait or while it runs;
        # either way the wait ends at once with ERROR_DEVICE_NOT_CONNECTED.
        rows = [("before the wait", True), ("during the wait", False)]
        self.start_board("--quiet")
        outcome = []
        for name, before in rows:
            # A page of its own for each: an unplugged port never opens again.
            self.browser.refresh()
            WebDriverWait(self.browser, 10).until(
                lambda _: self.browser.execute_script("return document.body.dataset.ready") == "yes")
            outcome.append(self.run_in_page(CORE + BOUNDED + """
                await call("connect", 1);
                const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
                if (%s) { port.lose(); await pause(50); } else setTimeout(() => port.lose(), 50);
                const start = performance.now();
                const result = await bounded(core.webSerial.wait(3000), 5000);
                const elapsed = performance.now() - start;
                await call("close");
                return {result, elapsed};
            """ % json.dumps(before)))
        for (name, _), result in zip(rows, outcome):
            with self.subTest(unplugged=name):
                self.assertEqual(result["result"], 1167)
                self.assertLess(result["elapsed"], 1000)


class QueueTest(BrowserCase):
    def test_calls_queued_when_the_transport_ends_never_run(self):
        self.start_board("--late", "60")
        outcome = self.run_in_page(OUTCOME + BOUNDED + """
            const board = await ZarboLinkSerial.open(await navigator.serial.requestPort());
            const closed = new Promise((resolve) => board.addEventListener("close", () => resolve("closed")));
            // The ping waits in the module for the late board; the others wait their turn.
            const calls = [settle(board.ping())];
            await new Promise((resolve) => setTimeout(resolve, 20));
            calls.push(settle(board.beep()), settle(board.ledOn()));
            board.disconnect();
            return {calls: await bounded(Promise.all(calls), 5000), closed: await bounded(closed, 5000)};
        """)
        self.assertEqual(outcome["closed"], "closed")
        self.assertEqual(outcome["calls"][0], {"value": 1})
        self.assertEqual([call.get("code") for call in outcome["calls"][1:]], [0, 0])
        self.assertEqual([line.split(":")[0].split(" [")[0] for line in self.simulator.commands_logged()], ["ping"])

    def test_when_a_call_fails_inside_the_module_every_call_settles_and_close_comes(self):
        # A port whose readable throws makes the reopen fail inside the module,
        # as the module's own abort does: nothing in it can be trusted after.
        self.start_board("--quiet")
        outcome = self.run_in_page(OUTCOME + BOUNDED + """
            const port = await navigator.serial.requestPort();
            const board = await ZarboLinkSerial.open(port);
            const closed = new Promise((resolve) => board.addEventListener("close", () => resolve("closed")));
            Object.defineProperty(port, "readable", {configurable: true, get() { throw new Error("planted"); }});
            const calls = [board.open(1), board.ping()].map(settle);
            const settled = await bounded(Promise.all(calls), 5000);
            delete port.readable;
            return {settled, closed: await bounded(closed, 5000), after: await bounded(settle(board.ping()), 5000)};
        """)
        self.assertEqual(outcome["closed"], "closed")
        self.assertEqual([call.get("code") for call in outcome["settled"]], [0, 0], outcome)
        self.assertEqual(outcome["after"].get("code"), 0)


if __name__ == "__main__":
    unittest.main()
