# SPDX-License-Identifier: MIT
"""What a web page the user visits can try against the loopback port."""

import asyncio
import http.client
import json
import threading
import time
import unittest

import websockets
from bridge import Bridge, Client, closed_by_peer, frame, run
from simulator import Simulator

PORT = 2  # COM numbers of this suite's simulated boards
LATE_PORT = 5
UPGRADE = {"Connection": "Upgrade", "Upgrade": "websocket", "Sec-WebSocket-Version": "13",
           "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ=="}


def http_status(port, path, host, headers=None, method="GET"):
    """The status of one request with exactly this Host header; for HEAD, also the length said and the body."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    connection.putrequest(method, path, skip_host=True)
    connection.putheader("Host", host)
    for name, value in (headers or {}).items():
        connection.putheader(name, value)
    connection.endheaders()
    response = connection.getresponse()
    answer = (response.status, response.getheader("Content-Length"), response.read()) if method == "HEAD" \
        else response.status
    connection.close()
    return answer


def raw_answer(sock, request, timeout=5):
    """Sends `request` (bytes) and reads until the server closes; returns (answer, closed)."""
    sock.sendall(request)
    answer = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        sock.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            data = sock.recv(65536)
        except TimeoutError:
            break
        except ConnectionError:
            return answer, True
        if not data:
            return answer, True
        answer += data
    return answer, False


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
        # The refused origins are told once each, with the option that lets
        # them in where there is one.
        told = self.bridge.error_lines()
        for origin, allowed in cases:
            with self.subTest(told=origin):
                if origin == "null":
                    lines = ["zarbolink serve: refused a WebSocket of a page whose origin --allow-origin cannot "
                             "name (null: a page opened from a file; serve it over http)\n"]
                elif not allowed:
                    lines = ["zarbolink serve: refused a WebSocket of a page from %s; to let it drive the board, "
                             "start with --allow-origin %s\n" % (origin, origin)]
                else:
                    lines = []
                self.assertEqual([line for line in told if (origin or "?") + ";" in line or
                                  (origin == "null" and "(null" in line)], lines)
        run(attempt("https://evil.example"))
        self.assertEqual(self.bridge.error_lines(timeout=0.5), [])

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
            with self.assertRaises(websockets.InvalidStatusCode) as refused:
                await Client.connect(self.bridge.rpc_url, open_timeout=5)
            self.assertEqual(refused.exception.status_code, 503)
            with self.bridge.connection() as extra:
                answer, closed = raw_answer(extra, b"GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % self.bridge.port)
            self.assertTrue(answer.startswith(b"HTTP/1.1 503 "), answer)
            self.assertIn(b"\r\nRetry-After: 1\r\n", answer)
            self.assertTrue(closed)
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

    def test_the_65th_unanswered_call_is_refused_at_once(self):
        silent = Simulator("--quiet", "--silent", port=LATE_PORT)
        self.addCleanup(silent.stop)

        async def body():
            client = await Client.connect(self.bridge.rpc_url)
            self.assertEqual((await client.request("open", {"port": LATE_PORT}))["result"], 1)
            for id in range(1, 66):
                await client.send({"jsonrpc": "2.0", "id": id, "method": "ping"})
            refused = await client.reply_to(65, timeout=2)  # before the first call's 100 ms are up
            self.assertEqual(refused["error"], {"code": -32000,
                                                "message": "Too many unanswered calls on this connection (64)"})
            for id in range(1, 65):
                self.assertEqual((await client.reply_to(id, timeout=15))["error"]["code"], -107)
            await client.close()
        run(body())

    def test_a_client_that_never_reads_is_closed_and_others_served(self):
        with self.bridge.upgraded(buffer_size=4096) as flooder:
            request = frame(json.dumps({"jsonrpc": "2.0", "id": 1, "method": "status"}))
            outcome = {}

            def flood():
                try:
                    for _ in range(100000):
                        flooder.sendall(request)
                    outcome["sent"] = True
                except OSError as error:
                    outcome["error"] = error
            sender = threading.Thread(target=flood)
            sender.start()
            sender.join(30)
            self.assertFalse(sender.is_alive())
            self.assertIn("error", outcome)  # the server closed it before all were sent

            async def other():
                client = await Client.connect(self.bridge.rpc_url)
                start = time.monotonic()
                self.assertEqual((await client.request("ping"))["result"], 1)
                self.assertLess(time.monotonic() - start, 1.0)
                await client.close()
            run(other())

    def test_a_client_that_never_reads_is_closed_at_either_cap(self):
        # Small replies reach the 1024-message cap, replies echoing 4 KB ids
        # the 256 KiB one; fewer than either stay connected. The kernel holds
        # about 130 KB besides, towards neither cap.
        for id_size, requests, closed in [(1, 5000, True), (1, 500, False), (4000, 160, True), (4000, 40, False)]:
            with self.subTest(id_size=id_size, requests=requests):
                with self.bridge.upgraded(buffer_size=4096) as sock:
                    request = frame(json.dumps({"jsonrpc": "2.0", "id": "i" * id_size, "method": "status"}))
                    try:
                        for _ in range(requests):
                            sock.sendall(request)
                    except OSError:
                        self.assertTrue(closed, "closed with fewer than the caps waiting")
                    time.sleep(0.5)
                    self.assertEqual(closed_by_peer(sock, 2), closed)

    def test_idle_connections_give_their_slots_back(self):
        idle = [self.bridge.connection() for _ in range(32)]
        for sock in idle:
            self.addCleanup(sock.close)

        async def body():
            deadline = time.monotonic() + 12  # the server's deadline is 5 s
            while True:
                try:
                    client = await Client.connect(self.bridge.rpc_url, open_timeout=2)
                    break
                except (websockets.InvalidHandshake, OSError, asyncio.TimeoutError):
                    self.assertLess(time.monotonic(), deadline, "idle connections still hold every slot")
                    await asyncio.sleep(0.2)
            self.assertEqual((await client.request("ping"))["result"], 1)
            await client.close()
        run(body())
        for sock in idle:
            self.assertTrue(closed_by_peer(sock, 1))

    def test_requests_it_does_not_take_are_answered_then_closed(self):
        host = b"Host: 127.0.0.1:%d\r\n" % self.bridge.port
        cases = [
            (b"GET / HTTP/1.1\r\n" + host + b"X-Filler: " + b"a" * 8200 + b"\r\n\r\n", 431),
            (b"GET / HTTP/1.1\r\n" + host + b"Content-Length: 5\r\n\r\nhello", 413),
            (b"GET / HTTP/1.1\r\n" + host + b"Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 413),
            (b"POST / HTTP/1.1\r\n" + host + b"Content-Length: 0\r\n\r\n", 405),
            (b"POST /index.html HTTP/1.1\r\n" + host + b"\r\n", 405),
            (b"PUT /zarbolink.js HTTP/1.1\r\n" + host + b"\r\n", 405),
            (b"DELETE / HTTP/1.1\r\n" + host + b"\r\n", 405),
            (b"OPTIONS / HTTP/1.1\r\n" + host + b"\r\n", 405),
        ]
        for request, status in cases:
            with self.subTest(request=request[:40], status=status):
                with self.bridge.connection() as sock:
                    answer, closed = raw_answer(sock, request)
                head, _, body = answer.partition(b"\r\n\r\n")
                self.assertTrue(head.startswith(b"HTTP/1.1 %d " % status), head)
                self.assertIn(b"\r\nConnection: close", head)
                self.assertTrue(closed)
                self.assertLess(len(body), 100)  # a line of words, never a file
                if status == 405:
                    self.assertIn(b"\r\nAllow: GET, HEAD", head)

    def test_no_other_paths_are_served(self):
        port = self.bridge.port
        host = "127.0.0.1:%d" % port
        for path, status in [("/", 200), ("/index.html", 200), ("/zarbolink.js", 200), ("/dashboard.js?x=1", 200),
                             ("/../../etc/passwd", 404), ("/web/index.html", 404), ("/rpc", 404)]:
            with self.subTest(path=path):
                self.assertEqual(http_status(port, path, host), status)
                # HEAD as GET, without the body; the page asks it whether it is the bridge's own.
                head_status, length, body = http_status(port, path, host, method="HEAD")
                self.assertEqual((head_status, body), (status, b""))
                if status == 200:
                    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
                    connection.request("GET", path)
                    self.assertEqual(int(length), len(connection.getresponse().read()))
                    connection.close()


if __name__ == "__main__":
    unittest.main()
