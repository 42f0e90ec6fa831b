# SPDX-License-Identifier: MIT
"""Exchanges per second of the same board through three hosts in one run: the
native library (ctypes), the bridge (one WebSocket client, calls one after
another) and the WebAssembly library in headless Chromium over the Web Serial
double and its relay; and the size of the WebAssembly module. Writes its
section of the results README (replacing an earlier one)."""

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


def page_rate(browser, files, relay_url, count):
    from browserPage import open_page, run_in_page
    remove = open_page(browser, files.url + "page.html", relay_url)
    try:
        outcome = run_in_page(browser, """
            const board = await ZarboLinkSerial.open(await navigator.serial.requestPort());
            const start = performance.now();
            for (let i = 0; i < %d; ++i) await board.ping();
            const seconds = (performance.now() - start) / 1000;
            await board.close();
            return %d / seconds;
        """ % (count, count))
        if "error" in outcome:
            raise RuntimeError("the page failed: " + outcome["error"])
        return outcome["value"]
    finally:
        remove()


def write_section(results, section, heading=HEADING):
    """Puts section (starting with its heading) into the results README,
    replacing the one of the same heading, before the bridge's section."""
    with open(results) as readme:
        text = readme.read()
    block = re.compile(r"\n" + re.escape(heading) + r"\n.*?(?=\n## |\Z)", re.S)
    if block.search(text):
        text = block.sub(lambda _: "\n" + section.rstrip("\n"), text)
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
    parser.add_argument("--count", type=int, default=500)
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
                rates["page, WebAssembly over Web Serial (double and relay)"] = page_rate(
                    browser, files, relay.url, arguments.count)
        finally:
            browser.quit()
            files.stop()
            profile.cleanup()
    with open(arguments.wasm, "rb") as module:
        raw = module.read()
    lines = [HEADING, "",
             "Pings per second, one after another, against one simulated board answering at once, all in the same",
             "run (%d each). The page's figure includes the double's WebSocket and the relay, which a real" % arguments.count,
             "Web Serial port does not have; it bounds the WebAssembly core from below.", "",
             "| host | pings per second |", "|---|---:|"]
    lines += ["| %s | %.0f |" % (name, rate) for name, rate in rates.items()]
    lines += ["", "The WebAssembly module (`zarbolink-wasm.js`, the WebAssembly inside it): %d bytes, %d gzipped "
              "(goal: under 150 KB gzipped)." % (len(raw), len(gzip.compress(raw, 9))), ""]
    section = "\n".join(lines)
    write_section(arguments.results, section)
    print(section)


if __name__ == "__main__":
    main()
