# SPDX-License-Identifier: MIT
"""Runs zarbolink-serve for a test and talks JSON-RPC to it over a WebSocket."""

import asyncio
import base64
import json
import os
import re
import resource
import select
import signal
import socket
import subprocess
import time

import websockets

SERVE = os.environ["ZARBOLINK_SERVE"]
LIBRARY = os.environ["ZARBOLINK_TEST_LIBRARY"]


class Bridge:
    """zarbolink-serve on a free loopback port; a context manager."""

    def __init__(self, *options, env=None, port_option="--http-port", descriptors=None):
        """`descriptors`: the most files the server may have open (RLIMIT_NOFILE)."""
        def limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (descriptors, descriptors))
        self.process = subprocess.Popen([SERVE, port_option, "0", "--lib", LIBRARY, *options],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                        env=None if env is None else {**os.environ, **env},
                                        preexec_fn=limit if descriptors else None)
        line = self.process.stdout.readline()
        found = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
        if not found:
            self.process.kill()
            raise RuntimeError("zarbolink-serve did not start: %s %s" % (line, self.process.stderr.read()))
        self.port = int(found.group(1))
        self.url = "http://127.0.0.1:%d/" % self.port
        self.rpc_url = "ws://127.0.0.1:%d/rpc" % self.port

    def stop(self, sign=signal.SIGTERM, timeout=10):
        """Signals the server and returns its exit status; kills it past `timeout`."""
        if self.process.poll() is None:
            self.process.send_signal(sign)
        try:
            status = self.process.wait(timeout=timeout)
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait(timeout=10)
            self.process.stdout.close()
            self.process.stderr.close()
        return status

    def cpu_seconds(self):
        """The CPU time the server has used so far, user and system."""
        with open("/proc/%d/stat" % self.process.pid) as stat:
            fields = stat.read().rpartition(")")[2].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def error_lines(self, timeout=2):
        """The lines the server has written to stderr so far, waiting up to `timeout` s for a first one."""
        descriptor = self.process.stderr.fileno()
        written = b""
        while select.select([descriptor], [], [], timeout if not written else 0.1)[0]:
            chunk = os.read(descriptor, 65536)
            if not chunk:
                break
            written += chunk
        return written.decode(errors="backslashreplace").splitlines(keepends=True)

    def connection(self, buffer_size=None):
        """A plain TCP connection to the server (5 s timeouts), optionally with tiny buffers."""
        sock = socket.socket()
        if buffer_size:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, buffer_size)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, buffer_size)
        sock.settimeout(5)
        sock.connect(("127.0.0.1", self.port))
        return sock

    def upgraded(self, buffer_size=None):
        """A TCP connection through the WebSocket upgrade; frames are then the caller's."""
        sock = self.connection(buffer_size)
        key = base64.b64encode(os.urandom(16)).decode()
        sock.sendall(("GET /rpc HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (self.port, key)).encode())
        answer = b""
        while b"\r\n\r\n" not in answer:
            answer += sock.recv(1) or b"!EOF"
            if answer.endswith(b"!EOF"):
                raise RuntimeError("no upgrade: %r" % answer)
        if not answer.startswith(b"HTTP/1.1 101"):
            raise RuntimeError("no upgrade: %r" % answer)
        return sock

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.stop()


class Client:
    """One JSON-RPC connection: calls by id, notifications kept in order."""

    def __init__(self, socket):
        self.socket = socket
        self.next_id = 1
        self.notifications = []
        self.replies = {}
        self.batches = []

    @classmethod
    async def connect(cls, url, **options):
        # A failed case leaves its connections open: a short close timeout
        # lets it fail in seconds, not wait out websockets' ten.
        options.setdefault("close_timeout", 1)
        return cls(await websockets.connect(url, **options))

    async def send(self, message):
        await self.socket.send(message if isinstance(message, str) else json.dumps(message))

    async def receive(self, timeout=5):
        """The next message, kept as a reply (by id) or a notification."""
        message = json.loads(await asyncio.wait_for(self.socket.recv(), timeout))
        if isinstance(message, list):
            self.batches.append(message)
        elif "id" in message:
            self.replies[json.dumps(message["id"])] = message
        else:
            self.notifications.append(message)
        return message

    async def reply_to(self, id, timeout=5):
        key = json.dumps(id)
        deadline = time.monotonic() + timeout
        while key not in self.replies:
            await self.receive(max(0.01, deadline - time.monotonic()))
        return self.replies.pop(key)

    async def request(self, method, params=None, timeout=5):
        """Sends a request and returns the whole reply."""
        id = self.next_id
        self.next_id += 1
        message = {"jsonrpc": "2.0", "id": id, "method": method}
        if params is not None:
            message["params"] = params
        await self.send(message)
        return await self.reply_to(id, timeout)

    async def batch(self, timeout=5):
        """The first batch answer not yet taken, waiting for it."""
        deadline = time.monotonic() + timeout
        while not self.batches:
            await self.receive(max(0.01, deadline - time.monotonic()))
        return self.batches.pop(0)

    async def notification(self, method, timeout=5):
        """The first notification of `method` not yet taken, waiting for it."""
        deadline = time.monotonic() + timeout
        while True:
            for index, message in enumerate(self.notifications):
                if message["method"] == method:
                    return self.notifications.pop(index)["params"]
            await self.receive(max(0.01, deadline - time.monotonic()))

    async def close(self):
        await self.socket.close()


def frame(text):
    """One client text frame (masked, with mask 0: the bytes go as they are)."""
    payload = text.encode()
    size = len(payload)
    if size < 126:
        header = bytes([0x81, 0x80 | size])
    else:
        header = bytes([0x81, 0x80 | 126]) + size.to_bytes(2, "big")
    return header + b"\0\0\0\0" + payload


def closed_by_peer(sock, timeout):
    """True when the peer closes `sock` (EOF or reset) within `timeout` s, reading and dropping what comes."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        sock.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            if not sock.recv(65536):
                return True
        except socket.timeout:
            return False
        except ConnectionError:
            return True
    return False


def run(coroutine):
    return asyncio.run(coroutine)
