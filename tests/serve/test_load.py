# SPDX-License-Identifier: MIT
"""The bridge under a bounded load on loopback: clients that never read, clients
whose calls change the status without end, idle half-open connections. Freed
memory is filled (ASan's max_free_fill_size, glibc's MALLOC_PERTURB_), so a
session used after it ended fails loudly instead of happening to work."""

import asyncio
import json
import os
import selectors
import subprocess
import time
import unittest

import websockets
from bridge import SERVE, Bridge, Client, closed_by_peer, frame, run

NON_READERS = 4
CHURNERS = 19  # odd: taking turns, every call opens the other missing port
HALF_OPEN = 6
SECONDS = 8
CALLS_EACH = 20000
OUTSTANDING = 16
MISSING = (8, 9)  # COM numbers with no board in any suite
# Status notifications that overflow a non-reader: 1024 queued and what the
# kernel holds (about 130 KB of 300-byte ones), with a margin.
STATUSES = 2000
LONGEST = 60  # seconds of churn at most, for a slow (sanitized) bridge
FILLED = {"MALLOC_PERTURB_": "165",
          "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":max_free_fill_size=4096"}


class LoadTest(unittest.TestCase):
    def setUp(self):
        self.bridge = Bridge(env=FILLED)
        self.addCleanup(self.bridge.stop)

    def fate(self):
        """What became of the bridge: its error output if it ends within 5 s."""
        try:
            self.bridge.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            return "the bridge still runs"
        return "the bridge ended: " + self.bridge.process.stderr.read()[-3000:]

    def held(self, sock):
        self.addCleanup(sock.close)
        return sock

    def test_non_readers_churn_and_half_open_connections(self):
        non_readers = [self.held(self.bridge.upgraded(buffer_size=4096)) for _ in range(NON_READERS)]
        for sock in non_readers:
            sock.sendall(frame(json.dumps({"jsonrpc": "2.0", "id": 1, "method": "status"})))
        half_open = [self.held(self.bridge.connection()) for _ in range(HALF_OPEN)]
        for sock in half_open:
            sock.sendall(b"GET /rpc HTTP/1.1\r\nHost: 127.0.0.1\r\n")

        # Churners send opens of missing ports in turn (each changes the status),
        # OUTSTANDING at a time, and read and drop whatever comes, as fast as the
        # bridge goes, for SECONDS and until each has seen STATUSES status
        # notifications. Replies are counted by their "id" member, which
        # notifications lack, statuses by their method; the last bytes of a
        # read carry a member split between reads.
        churners = [self.held(self.bridge.upgraded()) for _ in range(CHURNERS)]
        opens = [frame(json.dumps({"jsonrpc": "2.0", "id": n, "method": "open", "params": {"port": port}}))
                 for n, port in enumerate(MISSING)]
        received = 0
        with selectors.DefaultSelector() as selector:
            for sock in churners:
                sock.setblocking(False)
                selector.register(sock, selectors.EVENT_READ | selectors.EVENT_WRITE,
                                  {"phase": len(selector.get_map()), "sent": 0, "answered": 0, "statuses": 0,
                                   "tail": b""})
            start = time.monotonic()
            while time.monotonic() < start + SECONDS or (
                    min(key.data["statuses"] for key in selector.get_map().values()) < STATUSES
                    and time.monotonic() < start + LONGEST):
                for key, events in selector.select(timeout=1):
                    churner = key.data
                    if events & selectors.EVENT_READ:
                        try:
                            data = key.fileobj.recv(65536)
                        except ConnectionError:
                            data = b""
                        if not data:
                            self.fail("a client that reads was closed: %s" % self.fate())
                        received += len(data)
                        churner["answered"] += (churner["tail"][-4:] + data).count(b'"id":')
                        churner["statuses"] += (churner["tail"] + data).count(b'"method":"status"')
                        churner["tail"] = data[-16:]
                    if (events & selectors.EVENT_WRITE and churner["sent"] < CALLS_EACH
                            and churner["sent"] - churner["answered"] < OUTSTANDING):
                        key.fileobj.send(opens[(churner["phase"] + churner["sent"]) % 2])  # small: goes whole
                        churner["sent"] += 1
        self.assertGreater(received, 1000000)

        async def check():
            checker = await Client.connect(self.bridge.rpc_url)
            self.assertEqual((await checker.request("status"))["result"]["state"], "closed")
            await checker.close()
        run(check())
        self.assertIsNone(self.bridge.process.poll(), self.fate())
        # Every non-reader was dropped by its own cap; the half-open ones by their deadline.
        for index, sock in enumerate(non_readers + half_open):
            self.assertTrue(closed_by_peer(sock, 10), index)
        self.assertEqual(self.bridge.stop(), 0)


class DescriptorTest(unittest.TestCase):
    def test_out_of_descriptors_it_waits_then_serves_again(self):
        # With a dozen descriptors to spare, the rest of the connections wait
        # in the backlog: accepting again at once would spin a whole CPU.
        # UBSan checks each virtual call's object through a pipe; with no
        # descriptor left that fails, and it aborts on a sound object.
        with open(SERVE, "rb") as program:
            if b"__ubsan_handle_dynamic_type_cache_miss" in program.read():
                self.skipTest("UBSan's vptr check needs a free descriptor")
        bridge = Bridge(env=FILLED, descriptors=24)
        self.addCleanup(bridge.stop)
        waiting = [bridge.connection() for _ in range(40)]
        time.sleep(0.5)
        start = bridge.cpu_seconds()
        time.sleep(1.5)
        self.assertLess(bridge.cpu_seconds() - start, 0.5)
        for sock in waiting:
            sock.close()

        async def served():
            deadline = time.monotonic() + 5
            while True:
                try:
                    client = await Client.connect(bridge.rpc_url, open_timeout=1)
                    break
                except (OSError, asyncio.TimeoutError, websockets.InvalidHandshake):
                    self.assertLess(time.monotonic(), deadline, "not serving once descriptors are free")
            self.assertEqual((await client.request("status"))["result"]["state"], "closed")
            await client.close()
        run(served())


if __name__ == "__main__":
    unittest.main()
