# SPDX-License-Identifier: MIT
"""Load run of zarbolink serve: 32 clients, each calling sensor in a loop and
subscribed to all eight sensors at 50 ms, against zarbo-sim at 9600 baud.
Prints the figures and one goal line per goal; writes them as the last section
of the results README (replacing an earlier one)."""

import argparse
import asyncio
import json
import os
import re
import statistics
import subprocess
import time

import websockets

CLIENTS = 32
INTERVAL_MS = 50
LINE_EXCHANGES_PER_SECOND = 137  # 7 bytes of a sensor exchange at 9600 baud, with the pty's wake-ups
HEADING = "## Browser bridge under load"


def usage(pid):
    """RSS in KiB and the number of open descriptors of a process."""
    with open("/proc/%d/status" % pid) as status:
        rss = int(re.search(r"VmRSS:\s+(\d+)", status.read()).group(1))
    return rss, len(os.listdir("/proc/%d/fd" % pid))


async def client(url, number, stop_at, latencies, notifications, finished, release):
    async with websockets.connect(url) as socket:
        await socket.send(json.dumps({"jsonrpc": "2.0", "id": 0, "method": "subscribe",
                                      "params": {"sensors": list(range(1, 9)), "interval_ms": INTERVAL_MS}}))
        id, received, sent_at = 0, 0, None
        calls = 0
        while True:
            if sent_at is None:
                if time.monotonic() >= stop_at:
                    break
                id += 1
                sent_at = time.monotonic()
                await socket.send(json.dumps({"jsonrpc": "2.0", "id": id, "method": "sensor",
                                              "params": {"n": number % 8 + 1}}))
            message = json.loads(await socket.recv())
            if message.get("method") == "sensors":
                received += 1
            elif message.get("id") == id:
                if "error" in message:
                    raise RuntimeError("call failed: %s" % message["error"])
                latencies.append(time.monotonic() - sent_at)
                calls += 1
                sent_at = None
        notifications.append(received)
        finished.set_result(calls)
        await release.wait()  # connected until the end's figures are taken


async def load(url, seconds, server_pid):
    latencies, notifications = [], []
    release = asyncio.Event()
    finished = [asyncio.get_running_loop().create_future() for _ in range(CLIENTS)]
    start = time.monotonic()
    tasks = [asyncio.create_task(client(url, n, start + seconds, latencies, notifications, finished[n], release))
             for n in range(CLIENTS)]
    await asyncio.sleep(1)
    at_start = usage(server_pid)
    calls = sum(await asyncio.gather(*finished))
    elapsed = time.monotonic() - start
    at_end = usage(server_pid)
    release.set()
    await asyncio.gather(*tasks)
    return calls, elapsed, latencies, notifications, at_start, at_end


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def main():
    parser = argparse.ArgumentParser()
    for option in ("serve", "simulator", "library", "device", "results"):
        parser.add_argument("--" + option, required=True)
    parser.add_argument("--seconds", type=int, default=60)
    arguments = parser.parse_args()

    board = subprocess.Popen([arguments.simulator, "--quiet", "--baud", "9600", "--link", arguments.device],
                             stdout=subprocess.PIPE, text=True)
    board.stdout.readline()
    server = subprocess.Popen([arguments.serve, "--port", "0", "--lib", arguments.library, "--com", "1"],
                              stdout=subprocess.PIPE, text=True)
    port = int(re.search(r":(\d+)/", server.stdout.readline()).group(1))
    idle = usage(server.pid)
    try:
        calls, elapsed, latencies, notifications, at_start, at_end = asyncio.run(
            load("ws://127.0.0.1:%d/rpc" % port, arguments.seconds, server.pid))
        time.sleep(0.5)
        after = usage(server.pid)
    finally:
        server.terminate()
        server_status = server.wait(timeout=10)
        board.terminate()
        board.wait(timeout=10)

    per_subscriber = statistics.mean(notifications)
    sweeps_per_second = max(notifications) / elapsed
    calls_per_second = calls / elapsed
    exchanges_per_second = calls_per_second + 8 * sweeps_per_second
    p50, p99 = percentile(latencies, 0.5) * 1000, percentile(latencies, 0.99) * 1000
    rss_growth = at_end[0] - at_start[0]
    goals = [
        ("serve-line-exchanges", "%.1f/s" % exchanges_per_second, ">= %.0f/s (within 10 %% of %d)"
         % (0.9 * LINE_EXCHANGES_PER_SECOND, LINE_EXCHANGES_PER_SECOND),
         exchanges_per_second >= 0.9 * LINE_EXCHANGES_PER_SECOND),
        ("serve-fair-share", "%d to %d notifications per subscriber" % (min(notifications), max(notifications)),
         "every subscriber within 5 % of the most served", min(notifications) >= 0.95 * max(notifications)),
        ("serve-rss-flat", "%+d KiB" % rss_growth, "< 1024 KiB growth over the run", rss_growth < 1024),
        # Both the run's start and its end hold the 32 connections.
        ("serve-descriptors-flat", "%d at start, %d at end" % (at_start[1], at_end[1]), "the same at start and end",
         at_start[1] == at_end[1]),
        ("serve-exit", "status %d" % server_status, "0 on SIGTERM", server_status == 0),
    ]
    lines = ["goal %s: %s (target %s) %s" % (name, value, target, "met" if met else "missed")
             for name, value, target, met in goals]

    section = "\n".join([
        HEADING, "",
        "`scripts/bench serve`: %d clients for %d s against `zarbo-sim --baud 9600`, each calling `sensor` "
        "in a loop (one call outstanding) and subscribed to all eight sensors every %d ms."
        % (CLIENTS, arguments.seconds, INTERVAL_MS), "",
        "| figure | value |", "|---|---:|",
        "| calls answered | %d |" % calls,
        "| calls per second | %.1f |" % calls_per_second,
        "| sweeps per second (8 exchanges each) | %.1f |" % sweeps_per_second,
        "| exchanges on the line per second | %.1f |" % exchanges_per_second,
        "| call latency p50 | %.0f ms |" % p50,
        "| call latency p99 | %.0f ms |" % p99,
        "| notifications per subscriber (mean, min, max) | %.1f, %d, %d |"
        % (per_subscriber, min(notifications), max(notifications)),
        "| server RSS: idle, run start, run end, clients gone | %d, %d, %d, %d KiB |"
        % (idle[0], at_start[0], at_end[0], after[0]),
        "| server descriptors: idle, run start, run end, clients gone | %d, %d, %d, %d |"
        % (idle[1], at_start[1], at_end[1], after[1]),
        "", *("- `%s`" % line for line in lines), "",
        "Reading the figures:", "",
        "- The line carries one sensor exchange in about 7.3 ms (7 bytes at 9600 baud and the pty's wake-ups), "
        "so about 137 a second. Eight sensors every 50 ms alone would need 160, more than the line has: the "
        "worker lets sweeps and calls take turns, so the line stays full and neither starves. Calls then get "
        "one turn in nine exchanges, and the subscribers get a sweep about every 68 ms instead of 50.",
        "- One sweep serves all 32 subscribers: the board sees 8 exchanges per sweep, not 256.",
        "- Every client has one call waiting, so a call waits for the 31 calls ahead of it, each with the sweep "
        "that precedes it: 32 x 68 ms, the 2.2 s of the latency. A single client's call waits at most one sweep.",
        "",
    ])
    with open(arguments.results) as readme:
        text = readme.read()
    text = text.split("\n" + HEADING + "\n")[0].rstrip("\n") + "\n\n" + section
    with open(arguments.results, "w") as readme:
        readme.write(text)
    print(section)
    print("\n".join(lines))


if __name__ == "__main__":
    main()
