# SPDX-License-Identifier: MIT
"""Three figures of zarbolink serve under abuse, each from its own short run:
the latency of a call that changes the status next to a ping's, the wait of
one client's ping while another has 64 calls queued to a silent board, and
the server's memory with 30 clients that send and never read. Loopback only;
every loop is bounded in count and time. Prints the figures and one goal line
per goal; writes them as a section of the results README (replacing an
earlier one)."""

import argparse
import asyncio
import base64
import json
import os
import re
import socket
import statistics
import subprocess
import time

import websockets

HEADING = "## Browser bridge under abuse"
NON_READERS = 30
LATENCY_CALLS = 200


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        return int(re.search(r"VmRSS:\s+(\d+)", status.read()).group(1))


def frame(text):
    """One masked client text frame (mask 0: the bytes go as they are)."""
    payload = text.encode()
    size = len(payload)
    header = bytes([0x81])
    if size < 126:
        header += bytes([0x80 | size])
    else:
        header += bytes([0x80 | 126]) + size.to_bytes(2, "big")
    return header + b"\0\0\0\0" + payload


def non_reader(port):
    """A WebSocket client with tiny buffers that will never read after the handshake."""
    sock = socket.socket()
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4096)
    sock.settimeout(5)
    sock.connect(("127.0.0.1", port))
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall(("GET /rpc HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (port, key)).encode())
    answer = b""
    while b"\r\n\r\n" not in answer:
        answer += sock.recv(1)
    if not answer.startswith(b"HTTP/1.1 101"):
        raise RuntimeError("no upgrade: %r" % answer)
    sock.setblocking(False)
    return sock


def memory_under_non_readers(port, pid, seconds):
    """Peak and final RSS while 30 clients send status calls with 4000-byte ids and never read."""
    idle = rss_kib(pid)
    request = frame(json.dumps({"jsonrpc": "2.0", "id": "x" * 4000, "method": "status"}))
    clients = [non_reader(port) for _ in range(NON_READERS)]
    pending = {sock: memoryview(request) for sock in clients}
    peak, closed = idle, 0
    deadline = time.monotonic() + seconds
    sent = 0
    while pending and time.monotonic() < deadline and sent < 200000:
        for sock in list(pending):
            try:
                done = sock.send(pending[sock])
            except BlockingIOError:
                continue
            except OSError:
                del pending[sock]
                closed += 1
                continue
            if done < len(pending[sock]):
                pending[sock] = pending[sock][done:]
            else:
                pending[sock] = memoryview(request)
                sent += 1
        peak = max(peak, rss_kib(pid))
        time.sleep(0.001)
    peak = max(peak, rss_kib(pid))
    for sock in clients:
        sock.close()
    time.sleep(1)
    return idle, peak, rss_kib(pid), closed


async def latencies(url, method, params_of, count):
    async with websockets.connect(url) as client:
        times = []
        for id in range(1, count + 1):
            message = {"jsonrpc": "2.0", "id": id, "method": method}
            if params_of:
                message["params"] = params_of(id)
            start = time.perf_counter()
            await client.send(json.dumps(message))
            while json.loads(await asyncio.wait_for(client.recv(), 5)).get("id") != id:
                pass
            times.append(time.perf_counter() - start)
        return statistics.median(times) * 1000


async def fairness_wait(url, silent_port):
    """The wait of another client's ping while one client has 64 calls queued to a silent board."""
    async with websockets.connect(url) as hog, websockets.connect(url) as other:
        await hog.send(json.dumps({"jsonrpc": "2.0", "id": 0, "method": "open", "params": {"port": silent_port}}))
        while json.loads(await asyncio.wait_for(hog.recv(), 5)).get("id") != 0:
            pass
        for id in range(1, 65):
            await hog.send(json.dumps({"jsonrpc": "2.0", "id": id, "method": "ping"}))
        await asyncio.sleep(0.05)  # the 64 calls are in before the other's
        start = time.monotonic()
        await other.send(json.dumps({"jsonrpc": "2.0", "id": 1, "method": "ping"}))
        while json.loads(await asyncio.wait_for(other.recv(), 15)).get("id") != 1:
            pass
        return (time.monotonic() - start) * 1000


def main():
    parser = argparse.ArgumentParser()
    for option in ("serve", "simulator", "library", "device-prefix", "results"):
        parser.add_argument("--" + option, required=True)
    arguments = parser.parse_args()

    def device(com):
        return "%s%d" % (arguments.device_prefix, com - 1)

    for com in (1, 2, 8, 9):
        if os.path.islink(device(com)):
            os.unlink(device(com))
    boards = [subprocess.Popen([arguments.simulator, "--quiet", "--link", device(1)], stdout=subprocess.PIPE),
              subprocess.Popen([arguments.simulator, "--quiet", "--silent", "--link", device(2)],
                               stdout=subprocess.PIPE)]
    for board in boards:
        board.stdout.readline()
    server = subprocess.Popen([arguments.serve, "--port", "0", "--lib", arguments.library, "--com", "1"],
                              stdout=subprocess.PIPE, text=True)
    port = int(re.search(r":(\d+)/", server.stdout.readline()).group(1))
    url = "ws://127.0.0.1:%d/rpc" % port
    try:
        ping_ms = asyncio.run(latencies(url, "ping", None, LATENCY_CALLS))
        # Missing ports in turn: every open changes the status's port.
        open_ms = asyncio.run(latencies(url, "open", lambda id: {"port": 8 + id % 2}, LATENCY_CALLS))
        fair_ms = asyncio.run(fairness_wait(url, 2))
        idle, peak, after, closed = memory_under_non_readers(port, server.pid, 10)
    finally:
        server.terminate()
        server.wait(timeout=10)
        for board in boards:
            board.terminate()
            board.wait(timeout=10)

    goals = [
        ("serve-status-call", "%.2f ms" % open_ms, "< 5 ms", open_ms < 5),
        ("serve-fairness-wait", "%.0f ms" % fair_ms, "< 500 ms", fair_ms < 500),
        ("serve-rss-non-readers", "%d KiB peak" % peak, "< 32768 KiB", peak < 32768),
    ]
    lines = ["goal %s: %s (target %s) %s" % (name, value, target, "met" if met else "missed")
             for name, value, target, met in goals]
    section = "\n".join([
        HEADING, "",
        "`scripts/bench serve` also runs `bench/serveProbes.py`: short runs against `zarbo-sim` at full speed, "
        "one figure each.", "",
        "| figure | value |", "|---|---:|",
        "| `ping` latency, median of %d | %.2f ms |" % (LATENCY_CALLS, ping_ms),
        "| `open` of a missing port (changes the status), median of %d | %.2f ms |" % (LATENCY_CALLS, open_ms),
        "| another client's `ping` while one has 64 calls queued to a silent board | %.0f ms |" % fair_ms,
        "| server RSS with %d clients that send and never read: idle, peak, after | %d, %d, %d KiB |"
        % (NON_READERS, idle, peak, after),
        "| of those clients, closed by the server within 10 s | %d |" % closed,
        "", *("- `%s`" % line for line in lines), "",
        "Reading the figures:", "",
        "- Before TCP_NODELAY the status notification and the reply left as two writes, and the second "
        "waited for the client's delayed ACK: 44 ms for the `open`, against 0.4 ms for `ping`.",
        "- Before calls took turns by connection, the other client's ping waited behind all 64 calls: "
        "6.5 s. Now it waits for the call under way and its own, 100 ms each on a silent board.",
        "- Before the queue's byte cap (256 KiB) and the 64 KiB kernel send buffer, the 30 non-readers "
        "(each reply echoes a 4000-byte id) raised the bridge from 4.5 MB to 220 MB, and 200 MB stayed "
        "after they had gone.",
        "",
    ])
    with open(arguments.results) as readme:
        text = readme.read()
    parts = text.split("\n" + HEADING + "\n")
    text = parts[0].rstrip("\n") + "\n\n" + section
    if len(parts) > 1 and "\n## " in parts[1]:
        text += "\n" + parts[1][parts[1].index("\n## ") + 1:]
    with open(arguments.results, "w") as readme:
        readme.write(text)
    print(section)


if __name__ == "__main__":
    main()
