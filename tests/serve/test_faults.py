# SPDX-License-Identifier: MIT
"""A board that goes silent, is unplugged or hangs up; a client that vanishes;
the server stopped by a signal."""

import signal
import time
import unittest

import zarbolink
from bridge import LIBRARY, Bridge, Client, run
from simulator import Simulator

PORT = 3  # COM number of this suite's simulated board
LOST = (zarbolink.WRITE_FAILED, zarbolink.NO_REPLY, zarbolink.READ_FAILED)


class FaultTest(unittest.TestCase):
    def start(self, *simulator_options):
        simulator = Simulator("--quiet", *simulator_options, port=PORT)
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
            while status["state"] != "failing":
                status = await watcher.notification("status")
            self.assertEqual(status["error"]["code"], -107)
            self.assertEqual(watcher.notifications, [n for n in watcher.notifications if n["method"] != "sensors"])
            await watcher.close()
            await client.close()
        run(body())

    def test_unplugged_board_then_back(self):
        async def body():
            client = await Client.connect(self.bridge.rpc_url)
            self.assertEqual((await client.request("open", {"port": PORT}))["error"]["code"], zarbolink.OPEN_FAILED)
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
            while status["state"] != "failing":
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
            sample = await client.notification("sensors")
            while sample["values"][1] != 77:
                sample = await client.notification("sensors")
            await client.close()
        run(body())

    def test_vanished_client_costs_only_its_own_queue(self):
        self.start("--late", "50")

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
            await stayer.close()
        run(body())

    def test_signals_close_the_port_and_exit_0(self):
        self.start()
        for sign in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sign):
                bridge = Bridge("--com", str(PORT))
                self.assertEqual(bridge.stop(sign), 0)
                # The port is free again: the library opens it exclusively.
                with zarbolink.Board(port=PORT, library=LIBRARY) as board:
                    board.ping()


if __name__ == "__main__":
    unittest.main()
