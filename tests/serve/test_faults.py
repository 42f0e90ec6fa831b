# SPDX-License-Identifier: MIT
"""A board that goes silent, is unplugged or hangs up; a client that vanishes;
the server stopped by a signal."""

import asyncio
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import websockets
import zarbolink
from bridge import LIBRARY, Bridge, Client, run
from simulator import ZARBOLINK_CLI, Simulator, device_path

PORT = 3  # COM numbers of this suite's simulated boards
OTHER_PORT = 4
SETUP_SHIM = os.environ["SERVE_SETUP_SHIM"]
LOST = (zarbolink.WRITE_FAILED, zarbolink.NO_REPLY, zarbolink.READ_FAILED)


class FaultTest(unittest.TestCase):
    def start(self, *simulator_options, port=PORT):
        simulator = Simulator("--quiet", *simulator_options, port=port)
        self.addCleanup(simulator.stop)
        return simulator

    def setUp(self):
        self.bridge = Bridge()
        self.addCleanup(self.bridge.stop)

    def test_silent_board_fails_calls_and_tells_subscribers(self):
        self.start("--silent")

        async def body():
            watcher = await Client.connect(self.bridge.rpc_url)
            client = await Client.connect(self.bridge.rpc_url)
            self.assertEqual((await client.request("open", {"port": PORT}))["result"], 1)
            await watcher.request("subscribe", {"sensors": [1], "interval_ms": 100})
            reply = await client.request("ping")
            self.assertEqual(reply["error"], {"code": -107, "message": "no reply from the board within 100 ms (-107)"})
            status = await watcher.notification("status")
            deadline = time.monotonic() + 5
            while status["state"] != "failing":
                self.assertLess(time.monotonic(), deadline, "not failing within 5 s")
                status = await watcher.notification("status")
            self.assertEqual(status["error"]["code"], -107)
            # Failed sweeps since then, and whatever they sent is in by the reply.
            await asyncio.sleep(0.5)
            await watcher.request("status")
            self.assertEqual(watcher.notifications, [n for n in watcher.notifications if n["method"] != "sensors"])
            await watcher.close()
            await client.close()
        run(body())

    def test_unplugged_board_then_back(self):
        async def body():
            client = await Client.connect(self.bridge.rpc_url)
            self.assertEqual((await client.request("open", {"port": PORT}))["error"]["code"], zarbolink.OPEN_FAILED)
            self.assertEqual((await client.request("close"))["result"], 0)
            # close forgets the failure: the status names no error.
            self.assertEqual((await client.request("status"))["result"], {"state": "closed", "port": PORT, "error": None})
            self.start()
            self.assertEqual((await client.request("open", {"port": PORT}))["result"], 1)
            self.assertEqual((await client.request("ping"))["result"], 1)
            await client.close()
        run(body())

    def test_hang_up_mid_stream_then_a_new_open_works(self):
        board = self.start("--hangup-after", "12")

        async def body():
            client = await Client.connect(self.bridge.rpc_url)
            self.assertEqual((await client.request("open", {"port": PORT}))["result"], 1)
            await client.request("subscribe", {"sensors": [1, 2, 3, 4], "interval_ms": 20})
            await client.notification("sensors")
            status = await client.notification("status")
            deadline = time.monotonic() + 5
            while status["state"] != "failing":
                self.assertLess(time.monotonic(), deadline, "not failing within 5 s")
                status = await client.notification("status")
            self.assertIn(status["error"]["code"], LOST)
            pending = [client.next_id + i for i in range(5)]
            for id in pending:
                await client.send({"jsonrpc": "2.0", "id": id, "method": "ping"})
            for id in pending:
                self.assertIn((await client.reply_to(id))["error"]["code"], LOST)
            board.stop()
            self.start("--sensor", "2=77")
            self.assertEqual((await client.request("open", {"port": PORT}))["result"], 1)
            deadline = time.monotonic() + 5
            sample = await client.notification("sensors")
            while sample["values"][1] != 77:
                self.assertLess(time.monotonic(), deadline, "no sample of the new board within 5 s")
                sample = await client.notification("sensors")
            await client.close()
        run(body())

    def test_vanished_client_costs_only_its_own_queue(self):
        board = Simulator("--late", "50", port=PORT)
        self.addCleanup(board.stop)

        async def body():
            leaver = await Client.connect(self.bridge.rpc_url)
            self.assertEqual((await leaver.request("open", {"port": PORT}))["result"], 1)
            for id in range(1, 41):  # two seconds of board time
                await leaver.send({"jsonrpc": "2.0", "id": id, "method": "ping"})
            await leaver.close()
            stayer = await Client.connect(self.bridge.rpc_url)
            start = time.monotonic()
            self.assertEqual((await stayer.request("ping"))["result"], 1)
            self.assertLess(time.monotonic() - start, 1.0)
            # The leaver's calls are dropped, not run: a closed tab moves no motor.
            await asyncio.sleep(1)
            self.assertLess(len([line for line in board.commands_logged() if line.startswith("ping")]), 10)
            await stayer.close()
        run(body())

    def test_one_clients_queue_delays_another_by_one_call(self):
        self.start("--silent")

        async def body():
            hog = await Client.connect(self.bridge.rpc_url)
            other = await Client.connect(self.bridge.rpc_url)
            self.assertEqual((await hog.request("open", {"port": PORT}))["result"], 1)
            for id in range(100, 164):  # 6.4 s of silent board
                await hog.send({"jsonrpc": "2.0", "id": id, "method": "ping"})
            await hog.request("status")  # all 64 are queued now
            start = time.monotonic()
            self.assertEqual((await other.request("ping", timeout=10))["error"]["code"], zarbolink.NO_REPLY)
            # The hog's call under way, then this one: 200 ms, not the hog's 6.4 s.
            self.assertLess(time.monotonic() - start, 1.5)
            await hog.close()
            await other.close()
        run(body())

    def test_a_busy_line_still_serves_the_subscribers(self):
        self.start("--late", "20")

        async def body():
            hog = await Client.connect(self.bridge.rpc_url)
            watcher = await Client.connect(self.bridge.rpc_url)
            self.assertEqual((await hog.request("open", {"port": PORT}))["result"], 1)
            await watcher.request("subscribe", {"sensors": [1], "interval_ms": 20})
            for id in range(100, 164):  # over a second of calls
                await hog.send({"jsonrpc": "2.0", "id": id, "method": "ping"})
            for _ in range(3):
                await watcher.notification("sensors")
            # Replies leave in order: the ping replies sent so far precede this one.
            await hog.request("status")
            self.assertNotIn("163", hog.replies, "the samples waited for the calls")
            await hog.close()
            await watcher.close()
        run(body())

    def test_argument_errors_say_nothing_about_the_board(self):
        self.start()

        async def body():
            client = await Client.connect(self.bridge.rpc_url)
            self.assertEqual((await client.request("open", {"port": PORT}))["result"], 1)
            await client.notification("status")
            for method, params, code in [("sensor", {"n": 9}, -210), ("setMotorPower", {"level": 8}, -115)]:
                with self.subTest(method=method):
                    self.assertEqual((await client.request(method, params))["error"]["code"], code)
                    self.assertEqual((await client.request("status"))["result"],
                                     {"state": "open", "port": PORT, "error": None})
            self.assertEqual((await client.request("ping"))["result"], 1)
            self.assertEqual(client.notifications, [])
            await client.close()
        run(body())

    def test_a_change_of_port_alone_is_told(self):
        self.start()
        self.start(port=OTHER_PORT)

        async def body():
            client = await Client.connect(self.bridge.rpc_url)
            for port in (PORT, OTHER_PORT, PORT):
                with self.subTest(port=port):
                    self.assertEqual((await client.request("open", {"port": port}))["result"], 1)
                    self.assertEqual(await client.notification("status"),
                                     {"state": "open", "port": port, "error": None})
            await client.close()
        run(body())

    def test_a_port_that_opens_but_cannot_be_set_up_is_let_go(self):
        # The library keeps such a port open; the bridge must close it, or the
        # working port cannot be opened again and the port stays taken.
        self.start()
        self.start(port=OTHER_PORT)
        for call, code in [(1, zarbolink.LINE_SETTINGS_FAILED), (2, zarbolink.HANDSHAKING_FAILED),
                           (3, zarbolink.READ_TIMEOUTS_FAILED)]:
            with self.subTest(code=code):
                bridge = Bridge("--com", str(PORT), env={
                    "LD_PRELOAD": SETUP_SHIM, "ZARBOLINK_SHIM_PATH": device_path(OTHER_PORT),
                    "ZARBOLINK_SHIM_FAIL_CALL": str(call)})
                self.addCleanup(bridge.stop)

                async def body():
                    client = await Client.connect(bridge.rpc_url)
                    self.assertEqual((await client.request("open", {"port": OTHER_PORT}))["error"]["code"], code)
                    failed = await client.notification("status")
                    self.assertEqual((failed["state"], failed["port"], failed["error"]["code"]),
                                     ("closed", OTHER_PORT, code))
                    self.assertEqual(await client.notification("status"), {"state": "open", "port": PORT, "error": None})
                    self.assertEqual((await client.request("ping"))["result"], 1)
                    await client.close()
                run(body())
                ping = subprocess.run([ZARBOLINK_CLI, "--lib", LIBRARY, "-p", str(OTHER_PORT), "ping"],
                                      capture_output=True, text=True, timeout=10)
                self.assertEqual(ping.returncode, 0, ping.stderr)
                bridge.stop()

    def test_failure_words_in_any_bytes_reach_the_client(self):
        # A failed open's words carry device paths and process names, which
        # any local user sets to any bytes; bytes that are not UTF-8 are shown
        # as the CLI shows them, and the bridge lives on.
        for target, shown in [(b"caf\xe9", "caf\\xe9"), ("café".encode(), "café"),
                              (b"\xed\xa0\x80\xc3", "\\xed\\xa0\\x80\\xc3")]:
            with self.subTest(target=target), tempfile.TemporaryDirectory(prefix="zarbolink-serve-") as scratch:
                os.makedirs(os.path.join(scratch, "zarbolink"))
                os.symlink(os.path.join(scratch.encode(), target), os.path.join(scratch, "zarbolink", "COM%d" % PORT))
                bridge = Bridge(env={"XDG_CONFIG_HOME": scratch})
                self.addCleanup(bridge.stop)

                async def body():
                    client = await Client.connect(bridge.rpc_url)
                    reply = await client.request("open", {"port": PORT})
                    self.assertEqual(reply["error"]["code"], zarbolink.OPEN_FAILED)
                    self.assertIn(shown, reply["error"]["message"])
                    self.assertIn(shown, (await client.notification("status"))["error"]["message"])
                    self.assertIn(shown, (await client.request("status"))["result"]["error"]["message"])
                    await client.close()
                run(body())
                self.assertIsNone(bridge.process.poll())

    def test_a_holder_named_with_escape_sequences_reaches_the_terminal_escaped(self):
        # Any user names their process as they like and locks the port with a
        # UUCP lock file; the bridge's words at start go to a terminal.
        simulator = self.start()
        lock_dir = os.path.dirname(device_path(PORT)) + "-locks/var"
        os.makedirs(lock_dir, exist_ok=True)
        lock = os.path.join(lock_dir, "LCK.." + os.path.basename(os.path.realpath(simulator.link)))
        holder = subprocess.Popen(
            [sys.executable, "-c", "import os, sys, time\n"
             "open('/proc/self/comm', 'wb').write(b'\\x1b[2Jgone\\x07')\n"
             "open(sys.argv[1], 'w').write('%10d\\n' % os.getpid())\n"
             "print('held', flush=True)\ntime.sleep(30)\n", lock], stdout=subprocess.PIPE, text=True)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        self.addCleanup(holder.stdout.close)
        self.assertEqual(holder.stdout.readline(), "held\n")
        self.addCleanup(os.unlink, lock)
        words = "COM%d is in use by PID %d (\\x1b[2Jgone\\x07), which holds %s" % (PORT, holder.pid, lock)
        bridge = Bridge("--com", str(PORT))
        self.addCleanup(bridge.stop)
        self.assertEqual(bridge.error_lines(), ["zarbolink serve: %s (-101)\n" % words])

        async def body():
            client = await Client.connect(bridge.rpc_url)
            status = (await client.request("status"))["result"]
            self.assertEqual(status["error"], {"code": zarbolink.OPEN_FAILED, "message": words})
            await client.close()
        run(body())

    def test_signals_close_the_port_and_exit_0(self):
        self.start()
        for sign in (signal.SIGINT, signal.SIGTERM):
            for connected in (False, True, "half a request"):
                with self.subTest(signal=sign, connected=connected):
                    bridge = Bridge("--com", str(PORT))
                    self.addCleanup(bridge.stop, signal.SIGKILL)
                    if connected == "half a request":
                        # A connection whose request is still coming: its session
                        # is still waiting on the server when it stops.
                        half = socket.create_connection(("127.0.0.1", bridge.port), timeout=5)
                        self.addCleanup(half.close)
                        half.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")
                        connected = False

                    async def stop():
                        client = await Client.connect(bridge.rpc_url)
                        await client.request("subscribe", {"sensors": [1], "interval_ms": 20})
                        await client.notification("sensors")
                        status = await asyncio.get_running_loop().run_in_executor(None, bridge.stop, sign, 3)
                        # The server said it was going away before it went.
                        with self.assertRaises(websockets.ConnectionClosed) as closed:
                            while True:
                                await client.socket.recv()
                        self.assertEqual((closed.exception.rcvd.code, closed.exception.rcvd.reason),
                                         (1001, "going away"))
                        return status
                    self.assertEqual(run(stop()) if connected else bridge.stop(sign, 3), 0)
                    # The port is free again: the library opens it exclusively.
                    ping = subprocess.run([ZARBOLINK_CLI, "--lib", LIBRARY, "-p", str(PORT), "ping"],
                                          capture_output=True, text=True, timeout=10)
                    self.assertEqual(ping.returncode, 0, ping.stderr)


if __name__ == "__main__":
    unittest.main()
