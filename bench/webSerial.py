# SPDX-License-Identifier: MIT
"""Exchanges per second of the same board through three hosts in one run: the
native library (ctypes), the bridge (one WebSocket client, calls one after
another) and the WebAssembly library in headless Chromium over the Web Serial
double and its relay, beside a do-nothing JavaScript exchange over the same
port; and the size of the WebAssembly module. Writes its section of the
results README (replacing an earlier one)."""

import argparse
import asyncio
import ctypes
import gzip
import json
import os
import re
import subprocess
import sys
import tempfile
import time

import websockets

HEADING = "## The page over Web Serial"
BRIDGE_HEADING = "## Browser bridge under load"
COM = 4


def native_rate(library, count):
    zarbolink = ctypes.CDLL(library)
    if zarbolink.connect(COM) != 1:
        raise RuntimeError("the native library could not connect")
    try:
        start = time.perf_counter()
        for _ in range(count):
            if zarbolink.ping() != 1:
                raise RuntimeError("a native ping failed")
        return count / (time.perf_counter() - start)
    finally:
        zarbolink.close()


def bridge_rate(serve, library, count):
    process = subprocess.Popen([serve, "--port", "0", "--lib", library, "--com", str(COM)],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        found = re.search(r"http://127\.0\.0\.1:(\d+)/", process.stdout.readline())
        if not found:
            raise RuntimeError("zarbolink-serve did not start: " + process.stderr.read())

        async def pings():
            async with websockets.connect("ws://127.0.0.1:%s/rpc" % found.group(1),
                                          origin="http://127.0.0.1:%s" % found.group(1)) as socket:
                start = time.perf_counter()
                for number in range(count):
                    await socket.send(json.dumps({"jsonrpc": "2.0", "id": number, "method": "ping"}))
                    while json.loads(await socket.recv()).get("id") != number:
                        pass
                return count / (time.perf_counter() - start)

        return asyncio.run(asyncio.wait_for(pings(), 120))
    finally:
        process.terminate()
        process.wait(10)


# The ways through a port measured in one page, in interleaved rounds: a
# do-nothing exchange (the ping's frame written and its three reply bytes read
# by plain JavaScript, one reader and one writer for the whole round), the
# WebAssembly core called directly, and the page's client around it; over the
# double and over a port in the page that answers at once, which leaves the
# page's own cost. Returns [row, median time per ping over the rounds in
# microseconds] pairs in the rows' order, and last ["ratio", the median of the
# core's time over the do-nothing one's over the double].
PAGE_ROUNDS = """
const { default: createZarboLink } = await import("/zarbolink-wasm.js");
class InstantPort extends EventTarget {
    async open() {
        let device;
        this.readable = new ReadableStream({start: (controller) => { device = controller; }});
        this.writable = new WritableStream({write: () => device.enqueue(new Uint8Array([0x55, 0xff, 0xaa]))});
    }
    async setSignals() {}
    async close() { this.readable = null; this.writable = null; }
}
const ports = {double: await navigator.serial.requestPort(), instant: new InstantPort()};
const frame = new Uint8Array([0x54, 0xfe, 0x00]);
// One module for every round, as a page keeps it; the client makes its own.
const core = await createZarboLink();
// The module's one entry, the bridge's JSON-RPC: a call's result, or its
// error's code. The reply is the last line, after any notifications.
let requestId = 0;
const call = async (name, port) => {
    const request = {jsonrpc: "2.0", id: ++requestId, method: name === "connect" ? "open" : name};
    if (port !== undefined) request.params = {port};
    const out = await core.ccall("zarbolinkRequest", "string", ["string"], [JSON.stringify(request)], {async: true});
    const reply = JSON.parse(out.trim().split("\\n").pop());
    return "error" in reply ? reply.error.code : reply.result;
};
const ways = {
    async nothing(port, count) {
        await port.open({baudRate: 9600, bufferSize: 2048});
        const reader = port.readable.getReader();
        const writer = port.writable.getWriter();
        const start = performance.now();
        for (let i = 0; i < count; ++i) {
            await writer.write(frame);
            for (let got = 0; got < 3;) got += (await reader.read()).value.length;
        }
        const elapsed = performance.now() - start;
        reader.releaseLock();
        writer.releaseLock();
        await port.close();
        return elapsed;
    },
    async core(port, count) {
        core.webSerial.attach(port);
        if (await call("connect", 1) !== 1) throw new Error("the core could not connect");
        const start = performance.now();
        for (let i = 0; i < count; ++i)
            if (await call("ping") !== 1) throw new Error("a ping through the core failed");
        const elapsed = performance.now() - start;
        await call("close");
        return elapsed;
    },
    async client(port, count) {
        const board = await ZarboLinkSerial.open(port);
        const start = performance.now();
        for (let i = 0; i < count; ++i) await board.ping();
        const elapsed = performance.now() - start;
        await board.close();
        return elapsed;
    },
};
// The instant port's pings are short: more of them, for the clock's grain.
const rows = {"double nothing": %d, "double core": %d, "double client": %d, "instant nothing": 1000,
              "instant core": 1000, "instant client": 1000};
const times = Object.fromEntries(Object.keys(rows).map((row) => [row, []]));
// A first round, not counted, warms the compiled code. Every other round runs
// in the reverse order, so that no row always follows another.
for (let round = -1; round < %d; ++round) {
    const names = Object.keys(rows);
    for (const row of round %% 2 ? names.reverse() : names) {
        const [port, way] = row.split(" ");
        const microseconds = 1000 * await ways[way](ports[port], rows[row]) / rows[row];
        if (round >= 0) times[row].push(microseconds);
    }
}
// The core's cost against the rig's, round by round: the two ran side by
// side, under the same load of the machine.
times.ratio = times["double core"].map((core, round) => core / times["double nothing"][round]);
const median = (values) => values.sort((a, b) => a - b)[values.length >> 1];
return Object.entries(times).map(([row, values]) => [row, median(values)]);
"""


def page_times(browser, files, relay_url, rounds, count):
    from browserPage import open_page, run_in_page
    remove = open_page(browser, files.url + "page.html", relay_url)
    try:
        outcome = run_in_page(browser, PAGE_ROUNDS % (count, count, count, rounds))
        if "error" in outcome:
            raise RuntimeError("the page failed: " + outcome["error"])
        return dict(outcome["value"])
    finally:
        remove()


def write_section(results, section, heading=HEADING):
    """Puts section (starting with its heading) into the results README,
    replacing the one of the same heading, before the bridge's section."""
    with open(results) as readme:
        text = readme.read()
    block = re.compile(r"\n" + re.escape(heading) + r"\n.*?(?=\n## |\Z)", re.S)
    if block.search(text):
        text = block.sub(lambda _: "\n" + section.rstrip("\n") + "\n", text)
    elif "\n" + BRIDGE_HEADING + "\n" in text:
        # The bridge's section rewrites everything after its heading: this one goes before it.
        before, after = text.split("\n" + BRIDGE_HEADING + "\n", 1)
        text = before.rstrip("\n") + "\n\n" + section + "\n" + BRIDGE_HEADING + "\n" + after
    else:
        text = text.rstrip("\n") + "\n\n" + section
    with open(results, "w") as readme:
        readme.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    for option in ("serve", "simulator", "library", "device-prefix", "wasm", "results"):
        parser.add_argument("--" + option, required=True)
    parser.add_argument("--count", type=int, default=2000)
    parser.add_argument("--rounds", type=int, default=40)
    arguments = parser.parse_args()
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    os.environ.update(ZARBO_SIM=arguments.simulator, ZARBOLINK_CLI="", ZARBOLINK_TEST_LIBRARY=arguments.library,
                      ZARBOLINK_TEST_DEVICE_PREFIX=arguments.device_prefix)
    sys.path[:0] = [os.path.join(source, "tests", "tools"), os.path.join(source, "tests", "web")]
    from browserPage import StaticFiles, chromium, client_files
    from relay import Relay
    from simulator import Simulator

    rates = {}
    with Simulator("--quiet", port=COM) as simulator:
        rates["native library (ctypes)"] = native_rate(arguments.library, arguments.count)
        rates["bridge (one WebSocket client)"] = bridge_rate(arguments.serve, arguments.library, arguments.count)
        files = StaticFiles(client_files(arguments.wasm))
        profile = tempfile.TemporaryDirectory(prefix="zarbolink-chromium-")
        browser = chromium(profile.name)
        browser.set_script_timeout(120)
        try:
            with Relay(simulator.link) as relay:
                page = page_times(browser, files, relay.url, arguments.rounds,
                                  arguments.count // arguments.rounds)
        finally:
            browser.quit()
            files.stop()
            profile.cleanup()
    with open(arguments.wasm, "rb") as module:
        raw = module.read()
    ratio = page.pop("ratio")
    labels = {"nothing": "do-nothing JavaScript exchange",
              "core": "the WebAssembly core (its JSON-RPC entry called directly)",
              "client": "zarbolink-serial.js around the core"}
    for row, microseconds in page.items():
        port, way = row.split(" ")
        rates["page, %s: %s" % ("over the double" if port == "double" else "instant port", labels[way])] = \
            1e6 / microseconds
    lines = [HEADING, "",
             "Pings per second, one after another, against one simulated board answering at once, all in the same",
             "run (%d each, 1000 a round on the instant port). The page's rows over the double go through the"
             % arguments.count,
             "Web Serial double, its WebSocket and the relay, which a real port does not have; the do-nothing",
             "row, plain JavaScript writing the ping's frame and reading its reply over the same port, is that",
             "rig's own cost. The instant port is a port in the page that answers every frame at once: its rows",
             "are the page's own cost. The page's rows run in %d interleaved rounds and each is the median round;"
             % arguments.rounds,
             "the goal takes the core's time over the do-nothing one's over the double in each round (the two",
             "ran side by side) and holds their median to 1.1.", "",
             "| host | pings per second | µs per ping |", "|---|---:|---:|"]
    lines += ["| %s | %.0f | %.1f |" % (name, rate, 1e6 / rate) for name, rate in rates.items()]
    lines += ["", "- `goal web-core-overhead: %.2fx the do-nothing exchange over the double (target <= 1.10x) %s`"
              % (ratio, "met" if ratio <= 1.1 else "missed"),
              "", "The WebAssembly module (`zarbolink-wasm.js`, the WebAssembly inside it): %d bytes, %d gzipped "
              "(goal: under 150 KB gzipped)." % (len(raw), len(gzip.compress(raw, 9))), ""]
    section = "\n".join(lines)
    write_section(arguments.results, section)
    print(section)


if __name__ == "__main__":
    main()
