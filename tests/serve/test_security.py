# SPDX-License-Identifier: MIT
"""What a web page the user visits can try against the loopback port."""

import asyncio
import http.client
import unittest

import websockets
from bridge import Bridge, Client, run
from simulator import Simulator

PORT = 2  # COM numbers of this suite's simulated boards
LATE_PORT = 5
UPGRADE = {"Connection": "Upgrade", "Upgrade": "websocket", "Sec-WebSocket-Version": "13",
           "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ=="}


def http_status(port, path, host, headers=None):
    """The status of one GET with exactly this Host header."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    connection.putrequest("GET", path, skip_host=True)
    connection.putheader("Host", host)
    for name, value in (headers or {}).items():
        connection.putheader(name, value)
    connection.endheaders()
    status = connection.getresponse().status
    connection.close()
    return status


class SecurityTest(unittest.TestCase):
    def setUp(self):
        self.simulator = Simulator("--quiet", port=PORT)
        self.addCleanup(self.simulator.stop)
        self.bridge = Bridge("--com", str(PORT), "--allow-origin", "https://blocks.example.org")
        self.addCleanup(self.bridge.stop)

    def test_host_must_name_loopback_with_our_port(self):
        port = self.bridge.port
        cases = [
            ("127.0.0.1:%d" % port, 200), ("localhost:%d" % port, 200), ("[::1]:%d" % port, 200),
            ("evil.example:%d" % port, 421), ("evil.example", 421), ("127.0.0.1", 421),
            ("127.0.0.1:%d" % (port + 1), 421), ("localhost.evil.example:%d" % port, 421), ("", 421),
        ]
        for host, status in cases:
            with self.subTest(host=host):
                self.assertEqual(http_status(port, "/", host), status)
                upgrade = http_status(port, "/rpc", host, UPGRADE)
                self.assertEqual(upgrade, 101 if status == 200 else status)

    def test_upgrade_needs_our_origin_or_an_allowed_one(self):
        port = self.bridge.port
        cases = [
            ("http://127.0.0.1:%d" % port, True), ("http://localhost:%d" % port, True),
            ("http://[::1]:%d" % port, True), ("https://blocks.example.org", True), (None, True),
            ("https://blocks.example.org.evil.example", False), ("https://blocks.example.org:443", False),
            ("http://blocks.example.org", False), ("https://evil.example", False), ("null", False),
            ("http://127.0.0.1:%d" % (port + 1), False), ("https://127.0.0.1:%d" % port, False),
        ]

        async def attempt(origin):
            try:
                client = await Client.connect(self.bridge.rpc_url, origin=origin)
            except websockets.InvalidStatusCode as refusal:
                return refusal.status_code
            reply = await client.request("ping")
            await client.close()
            return reply["result"]
        for origin, allowed in cases:
            with self.subTest(origin=origin):
                self.assertEqual(run(attempt(origin)), 1 if allowed else 403)

    def test_over_size_message_closes_only_that_connection(self):
        async def body():
            other = await Client.connect(self.bridge.rpc_url)
            client = await Client.connect(self.bridge.rpc_url, max_size=None)
            request = '{"jsonrpc": "2.0", "id": 1, "method": "ping"}'
            await client.send(request + " " * (4096 - len(request)))  # exactly at the cap
            self.assertEqual((await client.receive())["result"], 1)
            await client.send(request + " " * (4097 - len(request)))
            with self.assertRaises(websockets.ConnectionClosed) as closed:
                await client.receive()
            self.assertEqual(closed.exception.code, 1009)
            self.assertEqual((await other.request("ping"))["result"], 1)
            await other.close()
        run(body())

    def test_connections_past_32_are_refused_and_the_rest_served(self):
        async def body():
            clients = [await Client.connect(self.bridge.rpc_url) for _ in range(32)]
            with self.assertRaises((websockets.InvalidHandshake, websockets.ConnectionClosed, OSError)):
                extra = await Client.connect(self.bridge.rpc_url, open_timeout=5)
                await extra.request("ping")
            self.assertEqual((await clients[31].request("ping"))["result"], 1)
            await clients.pop().close()
            # The freed slot serves a new client once the server has seen the close.
            for _ in range(50):
                try:
                    client = await Client.connect(self.bridge.rpc_url)
                    break
                except (websockets.InvalidHandshake, websockets.ConnectionClosed, OSError):
                    await asyncio.sleep(0.05)
            self.assertEqual((await client.request("ping"))["result"], 1)
            for each in clients + [client]:
                await each.close()
        run(body())

    def test_unanswered_calls_past_64_get_an_error(self):
        slow = Simulator("--quiet", "--late", "20", port=LATE_PORT)
        self.addCleanup(slow.stop)

        async def body():
            client = await Client.connect(self.bridge.rpc_url)
            self.assertEqual((await client.request("open", {"port": LATE_PORT}))["result"], 1)
            for id in range(1, 101):
                await client.send({"jsonrpc": "2.0", "id": id, "method": "sensor", "params": {"n": 1}})
            replies = [await client.reply_to(id, timeout=20) for id in range(1, 101)]
            refused = [reply["error"]["code"] for reply in replies if "error" in reply]
            self.assertGreater(len(refused), 0)
            self.assertEqual(set(refused), {-32000})
            self.assertTrue(all("result" in reply for reply in replies[:64]))
            self.assertEqual((await client.request("ping"))["result"], 1)
            await client.close()
        run(body())

    def test_no_other_paths_are_served(self):
        port = self.bridge.port
        host = "127.0.0.1:%d" % port
        for path, status in [("/", 200), ("/index.html", 200), ("/zarbolink.js", 200), ("/dashboard.js?x=1", 200),
                             ("/../../etc/passwd", 404), ("/web/index.html", 404), ("/rpc", 404)]:
            with self.subTest(path=path):
                self.assertEqual(http_status(port, path, host), status)


if __name__ == "__main__":
    unittest.main()
