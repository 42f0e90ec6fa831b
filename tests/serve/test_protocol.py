# SPDX-License-Identifier: MIT
"""Every method of the JSON-RPC protocol, and every error, against zarbo-sim."""

import asyncio
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

import websockets

from bridge import SERVE, Bridge, Client, frame, run
from simulator import ZARBOLINK_CLI, Simulator

PORT = 1  # COM number of this suite's simulated board
NODE_MODULES = os.environ["ZARBOLINK_NODE_MODULES"]


class ProtocolTest(unittest.TestCase):
    def setUp(self):
        self.simulator = Simulator("--sensor", "3=512", port=PORT)
        self.addCleanup(self.simulator.stop)
        self.bridge = Bridge("--com", str(PORT))
        self.addCleanup(self.bridge.stop)

    def session(self, body):
        async def go():
            client = await Client.connect(self.bridge.rpc_url)
            try:
                return await body(client)
            finally:
                await client.close()
        return run(go())

    def test_board_methods_reach_the_board_and_return_the_library_result(self):
        cases = [
            ("ping", None, 1, "ping"),
            ("beep", None, 1, "beep: beep number 1"),
            ("ledOn", None, 1, "LED on"),
            ("ledOff", None, 1, "LED off"),
            ("sensor", {"n": 3}, 512, "sensor 3: 512"),
            ("sensor", {"n": 3, "mode": "value"}, 512, "sensor 3: 512"),
            ("sensor", {"n": 3, "mode": "max"}, 512, "sensor 3 max: 512"),
            ("sensor", {"n": 3, "mode": "min"}, 512, "sensor 3 min: 512"),
            ("setMotorPower", {"level": 7}, 1, "power 7: motor off, thisway, power 7"),
            ("talk2Motor", {"value": 259}, 1, "talk2Motor: motor selection 0x03"),
            ("motorOn", None, 1, "motor on: motor on, thisway"),
            ("motorThatway", None, 1, "motor thatway: motor on, thatway"),
            ("motorRd", None, 1, "motor reverse: motor on, thisway"),
            ("motorThisway", None, 1, "motor thisway: motor on, thisway"),
            ("motorCoast", None, 1, "motor coast: motor coasting"),
            ("motorOff", None, 1, "motor off: motor off"),
        ]

        async def body(client):
            for method, params, result, logged in cases:
                with self.subTest(method=method, params=params):
                    reply = await client.request(method, params)
                    self.assertEqual(reply, {"jsonrpc": "2.0", "id": reply["id"], "result": result})
                    self.assertTrue(self.simulator.commands_logged()[-1].startswith(logged))
        self.session(body)

    def test_library_failures_carry_its_code_and_words(self):
        cases = [
            ("sensor", {"n": 9}, -210, "sensor number must be 1 to 8 (-210)"),
            ("sensor", {"n": -2147483648, "mode": "min"}, -210, "sensor number must be 1 to 8 (-210)"),
            ("setMotorPower", {"level": 8}, -115, "motor power must be 0 to 7 (-115)"),
            # A port that does not open is explained as the CLI explains it, not
            # in the library's short words; the working port stays open.
            ("open", {"port": 7}, -101, None),
            ("close", None, 0, None),
            ("ping", None, -104, "could not send the command: the port is not open or the write failed (-104)"),
        ]

        async def body(client):
            for method, params, code, words in cases:
                with self.subTest(method=method, params=params):
                    reply = await client.request(method, params)
                    if code == 0:
                        self.assertEqual(reply["result"], 0)
                    elif words is None:
                        self.assertEqual(reply["error"]["code"], code)
                        self.assertRegex(reply["error"]["message"], r"^COM7: ")
                    else:
                        self.assertEqual(reply["error"], {"code": code, "message": words})
            self.assertEqual(self.simulator.commands_logged(), [])
        self.session(body)

    def test_words_from_outside_reach_the_client_as_valid_text(self):
        # A COM name assigned to a path of any bytes: the failed open's words
        # carry it, each byte that is not well-formed UTF-8 as \xNN (as
        # Python's own decoder with backslashreplace shows it).
        cases = [
            ("well-formed", b"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"),
            ("overlong forms", b"\xc0\xaf \xc1\xbf \xe0\x80\xaf \xe0\x9f\xbf \xf0\x80\x80\xaf \xf0\x8f\xbf\xbf"),
            ("a surrogate, past U+10FFFF", b"\xed\xa0\x80 \xf4\x90\x80\x80 \xf5\x80\x80\x80"),
            ("a bad third byte", b"\xe2\x82\x28 \xe2\x82\xc0 \xf0\x9f\x28\x80 \xf0\x9f\xc0\x80"),
            ("a bad fourth byte", b"\xf0\x9f\x98\x28 \xf0\x9f\x98\xc0"),
            ("cut short", b"\xf0\x9f\x98"),
        ]
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        os.makedirs(os.path.join(folder, "zarbolink"))
        link = os.path.join(folder, "zarbolink", "COM2")
        bridge = Bridge(env={"XDG_CONFIG_HOME": folder})
        self.addCleanup(bridge.stop)

        async def body():
            client = await Client.connect(bridge.rpc_url)
            for name, target in cases:
                with self.subTest(case=name):
                    os.symlink(os.fsencode(folder) + b"/" + target, link)
                    try:
                        reply = await client.request("open", {"port": 2})
                    finally:
                        os.unlink(link)
                    shown = (os.fsencode(folder) + b"/" + target).decode("utf-8", "backslashreplace")
                    self.assertEqual(reply["error"]["code"], -101)
                    self.assertIn("COM2 is assigned to %s, " % shown, reply["error"]["message"])
            await client.close()
        run(body())

    def test_open_close_and_status(self):
        async def body(client):
            self.assertEqual((await client.request("status"))["result"],
                             {"state": "open", "port": PORT, "error": None})
            self.assertEqual((await client.request("close"))["result"], 0)
            self.assertEqual(await client.notification("status"), {"state": "closed", "port": PORT, "error": None})
            self.assertEqual((await client.request("status"))["result"]["state"], "closed")
            self.assertEqual((await client.request("open", {"port": PORT}))["result"], 1)
            self.assertEqual(await client.notification("status"), {"state": "open", "port": PORT, "error": None})
            self.assertEqual((await client.request("ping"))["result"], 1)
        self.session(body)

    def test_a_port_that_does_not_open_leaves_the_working_one_open(self):
        async def body(client):
            reply = await client.request("open", {"port": 7})
            self.assertEqual(reply["error"]["code"], -101)
            failed = await client.notification("status")
            self.assertEqual((failed["state"], failed["port"], failed["error"]["code"]), ("closed", 7, -101))
            self.assertEqual(await client.notification("status"), {"state": "open", "port": PORT, "error": None})
            self.assertEqual((await client.request("ping"))["result"], 1)
        self.session(body)

    def test_status_reaches_every_connection(self):
        async def body(first):
            others = [await Client.connect(self.bridge.rpc_url) for _ in range(2)]
            self.assertEqual((await first.request("close"))["result"], 0)
            for client in [first] + others:
                self.assertEqual(await client.notification("status"), {"state": "closed", "port": PORT, "error": None})
            for client in others:
                await client.close()
        self.session(body)

    def test_subscriptions_stream_the_chosen_sensors_until_unsubscribed(self):
        async def body(client):
            reply = await client.request("subscribe", {"sensors": [3, 1], "interval_ms": 20})
            self.assertEqual(reply["result"], {"sensors": [3, 1], "interval_ms": 20})
            samples = [await client.notification("sensors") for _ in range(3)]
            for sample in samples:
                self.assertEqual(len(sample["values"]), 2)
                self.assertEqual(sample["values"][0], 512)
            self.assertLess(samples[0]["t"], samples[2]["t"])
            self.assertEqual((await client.request("unsubscribe"))["result"], True)
            await client.request("ping")  # behind any sweep that was under way
            client.notifications.clear()
            await asyncio.sleep(0.2)
            await client.request("status")
            self.assertEqual(client.notifications, [])
        self.session(body)

    def test_ten_subscribers_cost_one_sweep(self):
        async def body(first):
            clients = [first] + [await Client.connect(self.bridge.rpc_url) for _ in range(9)]
            for client in clients:
                await client.request("subscribe", {"sensors": [1, 2, 3, 4, 5, 6, 7, 8], "interval_ms": 50})
            start = len(self.simulator.commands_logged())
            for _ in range(4):
                for client in clients:
                    await client.notification("sensors")
            sweeps = (len(self.simulator.commands_logged()) - start) / 8
            # Four samples each for ten clients; one sweep serves all of them.
            self.assertLessEqual(sweeps, 6)
            for client in clients[1:]:
                await client.close()
        self.session(body)

    def test_motor_off_on_close(self):
        # (case, times it asks, how the connection ends, another connection
        # sets the motor after it, the motor-offs that should follow)
        cases = [
            ("closed", 1, "close", False, 1),
            ("asked twice", 2, "close", False, 1),
            ("dropped without a close frame", 1, "drop", False, 1),
            ("dropped with its calls still queued", 1, "drop queued", False, 1),
            ("the bridge stops", 1, "stop bridge", False, 1),
            ("not asked for", 0, "drop", False, 0),
            ("another connection set the motor since", 1, "drop", True, 0),
            ("the port closed first", 1, "close port", False, 0),
            # A connection that started the motor and left, then one that asks and never sets it.
            ("the motor set by one gone before", 1, "after another", False, 0),
        ]
        MOTOR_OFF = "motor off: "

        async def case(asks, ending, other_sets_motor):
            if ending == "after another":
                gone = await Client.connect(self.bridge.rpc_url)
                await gone.request("motorOn")
                await gone.close()
                await asyncio.sleep(0.2)
            client = await Client.connect(self.bridge.rpc_url)
            other = await Client.connect(self.bridge.rpc_url)
            for _ in range(asks):
                self.assertEqual((await client.request("motorOffOnClose"))["result"], True)
            if ending != "after another":
                self.assertEqual((await client.request("motorOn"))["result"], 1)
            if other_sets_motor:
                await other.request("motorThisway")
            if ending == "drop queued":
                for _ in range(20):
                    await client.send({"jsonrpc": "2.0", "method": "motorThatway"})
            if ending == "close port":
                await client.request("close")
            if ending == "close":
                await client.close()
            elif ending == "stop bridge":
                # The worker is kept reading sensors from a slow board, so that
                # the motor-off this close queues still waits as the bridge stops.
                await other.request("subscribe", {"sensors": list(range(1, 9)), "interval_ms": 20})
                await other.notification("sensors", timeout=10)
                # Beside the loop, which answers the bridge's close frame.
                await asyncio.to_thread(self.bridge.stop)
                return
            else:
                client.socket.transport.abort()
            # What the bridge does as the connection goes comes before this.
            await asyncio.sleep(0.5)
            if ending == "close port":
                await other.request("open", {"port": PORT})
            await other.request("ping")
            await other.close()

        for name, asks, ending, other_sets_motor, motor_offs in cases:
            with self.subTest(case=name):
                # A board and a bridge of its own, which one case stops.
                self.bridge.stop()
                self.simulator.stop()
                late = ("--late", "60") if ending == "stop bridge" else ()
                self.simulator = Simulator("--sensor", "3=512", *late, port=PORT)
                self.addCleanup(self.simulator.stop)
                self.bridge = Bridge("--com", str(PORT))
                self.addCleanup(self.bridge.stop)
                run(case(asks, ending, other_sets_motor))
                logged = [line for line in self.simulator.commands_logged()
                          if line != "ping" and not line.startswith("sensor")]
                self.assertEqual(logged[-1].startswith(MOTOR_OFF), motor_offs > 0, logged)
                self.assertEqual(sum(line.startswith(MOTOR_OFF) for line in logged), motor_offs, logged)

    def test_motor_off_on_close_turns_off_every_selection_used(self):
        # (case, the connection's calls, what its close should send after them)
        cases = [
            ("none selected", [("motorOn", None)], ["motor off"]),
            ("one", [("talk2Motor", [1]), ("motorOn", None)], ["selection 0x01", "motor off"]),
            ("in the order first used, each once",
             [("talk2Motor", [2]), ("motorOn", None), ("talk2Motor", [1]), ("motorOn", None),
              ("talk2Motor", [2]), ("motorOff", None)],
             ["selection 0x02", "motor off", "selection 0x01", "motor off"]),
            # The board takes the low 8 bits: 257 is the selection 1 is.
            ("by the byte sent", [("talk2Motor", [1]), ("talk2Motor", [257]), ("talk2Motor", [-255])],
             ["selection 0x01", "motor off"]),
        ]

        def shown(line):
            if line.startswith("talk2Motor: motor selection "):
                return "selection " + line.rpartition(" ")[2]
            return "motor off" if line.startswith("motor off: ") else line

        async def case(calls):
            client = await Client.connect(self.bridge.rpc_url)
            await client.request("motorOffOnClose")
            for method, params in calls:
                self.assertEqual((await client.request(method, params))["result"], 1)
            await client.close()
            await asyncio.sleep(0.5)

        for name, calls, sent in cases:
            with self.subTest(case=name):
                before = len(self.simulator.commands_logged())
                run(case(calls))
                logged = [shown(line) for line in self.simulator.commands_logged()[before:]]
                self.assertEqual(logged[len(calls):], sent, logged)

    def test_the_bridge_stopping_turns_the_motor_off_for_a_client_that_never_answers(self):
        sock = self.bridge.upgraded()
        self.addCleanup(sock.close)
        for id, method in enumerate(["motorOffOnClose", "motorOn"]):
            sock.sendall(frame(json.dumps({"jsonrpc": "2.0", "id": id, "method": method})))
        # Both replies (and the status notifications) arrive before the motor's line in the log.
        deadline = time.monotonic() + 5
        while "motor on" not in " ".join(self.simulator.commands_logged()) and time.monotonic() < deadline:
            time.sleep(0.05)
        # From here the client reads nothing and never answers the close frame.
        self.assertEqual(self.bridge.stop(), 0)
        logged = self.simulator.commands_logged()
        self.assertTrue(logged[-1].startswith("motor off: "), logged)

    def test_notifications_get_no_reply_but_run(self):
        async def body(client):
            await client.send({"jsonrpc": "2.0", "method": "beep"})
            await client.send({"jsonrpc": "2.0", "method": "nonsense"})
            reply = await client.request("ping")
            self.assertEqual(reply["result"], 1)
            self.assertEqual(client.replies, {})
            self.assertEqual(self.simulator.commands_logged()[-2:], ["beep: beep number 1", "ping"])
        self.session(body)

    def test_params_by_position(self):
        cases = [
            ("ping", [], 1), ("sensor", [3], 512), ("sensor", [3, "max"], 512), ("setMotorPower", [7], 1),
            ("talk2Motor", [3], 1), ("open", [PORT], 1),
            ("subscribe", [[3, 1], 50], {"sensors": [3, 1], "interval_ms": 50}), ("unsubscribe", [], True),
        ]

        async def body(client):
            for method, params, result in cases:
                with self.subTest(method=method, params=params):
                    self.assertEqual((await client.request(method, params))["result"], result)
        self.session(body)

    def test_ids_are_echoed_digit_for_digit(self):
        async def body(client):
            for id in ["18446744073709551615", "-9223372036854775808", "9007199254740993"]:
                with self.subTest(id=id):
                    await client.send('{"jsonrpc": "2.0", "id": %s, "method": "status"}' % id)
                    self.assertIn('"id":%s,' % id, await asyncio.wait_for(client.socket.recv(), 5))
        self.session(body)

    def test_batches_get_one_array_of_answers(self):
        async def body(client):
            await client.send([{"jsonrpc": "2.0", "id": 1, "method": "ping"},
                               {"jsonrpc": "2.0", "id": "s", "method": "status"},
                               {"jsonrpc": "2.0", "method": "beep"},
                               {"foo": 1},
                               {"jsonrpc": "2.0", "id": 2, "method": "sensor", "params": {"n": 9}}])
            answers = await client.batch()
            self.assertEqual(len(answers), 4)
            by_id = {json.dumps(answer["id"]): answer for answer in answers}
            self.assertEqual(by_id["1"]["result"], 1)
            self.assertEqual(by_id['"s"']["result"]["state"], "open")
            self.assertEqual(by_id["null"]["error"]["code"], -32600)
            self.assertEqual(by_id["2"]["error"]["code"], -210)
            # A batch of notifications only is answered with nothing at all.
            await client.send([{"jsonrpc": "2.0", "method": "beep"}, {"jsonrpc": "2.0", "method": "ledOn"}])
            self.assertEqual((await client.request("ping"))["result"], 1)
            self.assertEqual(client.batches, [])
            self.assertEqual(self.simulator.commands_logged()[-3:], ["beep: beep number 2", "LED on", "ping"])
        self.session(body)

    def test_a_binary_frame_closes_with_1003(self):
        async def body(client):
            await client.socket.send(b'{"jsonrpc": "2.0", "id": 1, "method": "ping"}')
            with self.assertRaises(websockets.ConnectionClosed) as closed:
                await client.receive()
            self.assertEqual(closed.exception.code, 1003)
        self.session(body)

    def test_standard_errors(self):
        cases = [
            ("{", None, -32700),
            ("[]", None, -32600),
            ('{"jsonrpc": "2.0", "id": 1e400, "method": "ping"}', None, -32600),
            ("42", None, -32600),
            ('{"jsonrpc": "1.0", "id": 5, "method": "ping"}', 5, -32600),
            ('{"id": 5, "method": "ping"}', 5, -32600),
            ('{"jsonrpc": "2.0", "id": 5, "method": 7}', 5, -32600),
            ('{"jsonrpc": "2.0", "id": {"a": 1}, "method": "ping"}', None, -32600),
            ('{"jsonrpc": "2.0", "id": "x", "method": "ping", "extra": 1}', "x", -32600),
            ('{"jsonrpc": "2.0", "id": 6, "method": "launch"}', 6, -32601),
            ('{"jsonrpc": "2.0", "id": 6, "method": "connect"}', 6, -32601),
            ('{"jsonrpc": "2.0", "id": 7, "method": "sensor"}', 7, -32602),
            ('{"jsonrpc": "2.0", "id": 7, "method": "sensor", "params": [3, "max", 1]}', 7, -32602),
            ('{"jsonrpc": "2.0", "id": 7, "method": "ping", "params": [1]}', 7, -32602),
            ('{"jsonrpc": "2.0", "id": 7, "method": "ping", "params": null}', 7, -32600),
            ('{"jsonrpc": "2.0", "id": 7, "method": "ping", "params": "x"}', 7, -32600),
            ('{"jsonrpc": "2.0", "id": 7, "method": "ping", "params": 5}', 7, -32600),
            ('{"jsonrpc": "2.0", "id": 7, "method": "sensor", "params": {"n": "3"}}', 7, -32602),
            ('{"jsonrpc": "2.0", "id": 7, "method": "sensor", "params": {"n": 3.5}}', 7, -32602),
            ('{"jsonrpc": "2.0", "id": 7, "method": "sensor", "params": {"n": true}}', 7, -32602),
            ('{"jsonrpc": "2.0", "id": 7, "method": "sensor", "params": {"n": 2147483648}}', 7, -32602),
            # Below int32 too: a number that wrapped would reach the board as another.
            ('{"jsonrpc": "2.0", "id": 7, "method": "sensor", "params": {"n": -2147483649}}', 7, -32602),
            ('{"jsonrpc": "2.0", "id": 7, "method": "talk2Motor", "params": {"value": -4294967295}}', 7, -32602),
            ('{"jsonrpc": "2.0", "id": 7, "method": "setMotorPower", "params": [-9223372036854775808]}', 7, -32602),
            ('{"jsonrpc": "2.0", "id": 7, "method": "talk2Motor", "params": [18446744073709551615]}', 7, -32602),
            ('{"jsonrpc": "2.0", "id": 7, "method": "sensor", "params": {"n": 3, "mode": "mean"}}', 7, -32602),
            # A mode is named in full: no prefix, no case folding.
            *[('{"jsonrpc": "2.0", "id": 7, "method": "sensor", "params": {"n": 3, "mode": "%s"}}' % mode, 7, -32602)
              for mode in ("mi", "ma", "va", "m", "", "minimum", "maxx", "Max", "MIN", " min", "value\\u0000")],
            ('{"jsonrpc": "2.0", "id": 7, "method": "ping", "params": {"n": 3}}', 7, -32602),
            ('{"jsonrpc": "2.0", "id": 7, "method": "open", "params": {"port": "/dev/sda"}}', 7, -32602),
            # One digit reaches the library: 261 would open COM5, 10 COM:.
            ('{"jsonrpc": "2.0", "id": 7, "method": "open", "params": {"port": 0}}', 7, -32602),
            ('{"jsonrpc": "2.0", "id": 7, "method": "open", "params": {"port": 10}}', 7, -32602),
            ('{"jsonrpc": "2.0", "id": 7, "method": "open", "params": {"port": 261}}', 7, -32602),
            ('{"jsonrpc": "2.0", "id": 7, "method": "open", "params": [-2147483648]}', 7, -32602),
            ('{"jsonrpc": "2.0", "id": 7, "method": "setMotorPower", "params": {}}', 7, -32602),
            ('{"jsonrpc": "2.0", "id": 7, "method": "talk2Motor", "params": {"value": null}}', 7, -32602),
            ('{"jsonrpc": "2.0", "id": 8, "method": "subscribe", "params": {"sensors": [], "interval_ms": 50}}',
             8, -32602),
            ('{"jsonrpc": "2.0", "id": 8, "method": "subscribe", "params": {"sensors": [9], "interval_ms": 50}}',
             8, -32602),
            ('{"jsonrpc": "2.0", "id": 8, "method": "subscribe", "params": {"sensors": [1, 1], "interval_ms": 50}}',
             8, -32602),
            ('{"jsonrpc": "2.0", "id": 8, "method": "subscribe", "params": {"sensors": [1], "interval_ms": 5}}',
             8, -32602),
            ('{"jsonrpc": "2.0", "id": 8, "method": "subscribe", "params": {"sensors": [1]}}', 8, -32602),
        ]

        async def body(client):
            for text, id, code in cases:
                with self.subTest(text=text):
                    await client.send(text)
                    reply = await client.receive()
                    self.assertEqual(reply["jsonrpc"], "2.0")
                    self.assertEqual(reply["id"], id)
                    self.assertEqual(reply["error"]["code"], code)
                    client.replies.clear()
            self.assertEqual(self.simulator.commands_logged(), [])
        self.session(body)


class LibraryClientTest(unittest.TestCase):
    """A JSON-RPC client library nobody here wrote (json-rpc-2.0, from npm), under Node."""

    def test_json_rpc_2_0_from_npm(self):
        self.assertTrue(os.path.isdir(os.path.join(NODE_MODULES, "json-rpc-2.0")),
                        "json-rpc-2.0 is not installed in %s (scripts/test installs it)" % NODE_MODULES)
        with Simulator("--sensor", "3=512", port=PORT) as simulator, Bridge() as bridge:
            result = subprocess.run(["node", os.path.join(os.path.dirname(__file__), "jsonrpcClient.cjs"),
                                     bridge.rpc_url, str(PORT)], capture_output=True, text=True, timeout=20,
                                    env={**os.environ, "NODE_PATH": NODE_MODULES})
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn("beep: beep number 1", simulator.commands_logged())


class OptionsTest(unittest.TestCase):
    def test_the_tcp_port_under_both_names(self):
        for option in ("--http-port", "--port"):
            with self.subTest(option=option):
                bridge = Bridge(port_option=option)
                self.addCleanup(bridge.stop)

                async def body():
                    client = await Client.connect(bridge.rpc_url)
                    self.assertEqual((await client.request("status"))["result"],
                                     {"state": "closed", "port": None, "error": None})
                    await client.close()
                run(body())

    def test_a_free_port_is_the_same_on_both_loopbacks(self):
        probe = socket.socket(socket.AF_INET6)
        try:
            probe.bind(("::1", 0))
        except OSError as error:
            self.skipTest("this machine has no [::1]: %s" % error)
        finally:
            probe.close()
        bridge = Bridge()
        self.addCleanup(bridge.stop)
        with socket.create_connection(("::1", bridge.port), timeout=5) as connection:
            connection.sendall(b"GET / HTTP/1.1\r\nHost: [::1]:%d\r\nConnection: close\r\n\r\n" % bridge.port)
            self.assertTrue(connection.recv(12).startswith(b"HTTP/1.1 200"))

    def test_bad_values_are_usage_errors(self):
        for arguments in (["--com", "0"], ["--com", "10"], ["--com", "255"], ["--http-port", "65536"],
                          ["--http-port"], ["--port", "x"], ["--allow-origin", "https://"],
                          ["--allow-origin", "https://:443"], ["--allow-origin", "https://example.org:"],
                          ["--allow-origin", "https://example.org:x"], ["--allow-origin", "example.org"]):
            with self.subTest(arguments=arguments):
                result = subprocess.run([SERVE, *arguments], capture_output=True, text=True, timeout=10)
                self.assertEqual(result.returncode, 2)
                self.assertIn("usage: zarbolink serve [--http-port 8650]", result.stderr)

    def test_help_names_the_old_spelling(self):
        result = subprocess.run([SERVE, "--help"], capture_output=True, text=True, timeout=10)
        self.assertIn("--http-port N", result.stdout)
        self.assertIn("--port N\n                        is its old spelling", result.stdout)
        self.assertIn("--com N               open COMn (1 to 9)", result.stdout)


class ForwardingTest(unittest.TestCase):
    def test_zarbolink_serve_runs_the_program_beside_it(self):
        cases = [
            (["--help"], 0, "stdout"), (["--port", "x"], 2, "stderr"), (["--allow-origin", "*"], 2, "stderr"),
            (["--allow-origin", "https://example.org/"], 2, "stderr"), (["--listen", "0.0.0.0"], 2, "stderr"),
        ]
        for arguments, status, stream in cases:
            with self.subTest(arguments=arguments):
                result = subprocess.run([ZARBOLINK_CLI, "serve", *arguments], capture_output=True, text=True,
                                        timeout=10)
                self.assertEqual(result.returncode, status)
                self.assertIn("usage: zarbolink serve", getattr(result, stream))


if __name__ == "__main__":
    unittest.main()
