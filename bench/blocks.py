# SPDX-License-Identifier: MIT
"""The block editor's speed and size: a loop of sensor reads made of blocks
against the same loop written in JavaScript against the client, in the same
page and run, over the bridge and over the Web Serial double, against a board
answering at once and one paced at 9600 baud; and the gzipped download of
the editor beside the dashboard's. Writes its section of the results README
(replacing an earlier one)."""

import argparse
import gzip
import json
import os
import sys
import tempfile
import urllib.request

HEADING = "## The block editor"
COM = 5
SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def loop_program(count):
    """A saved program: repeat count times, x = sensor 1."""
    read = {"type": "variables_set", "id": "read", "fields": {"VAR": {"id": "x"}},
            "inputs": {"VALUE": {"block": {"type": "zarbo_sensor", "id": "sensor", "fields": {"MODE": "value"},
                                           "inputs": {"N": {"shadow": {"type": "math_number",
                                                                       "fields": {"NUM": 1}}}}}}}}
    loop = {"type": "controls_repeat_ext", "id": "loop",
            "inputs": {"TIMES": {"shadow": {"type": "math_number", "fields": {"NUM": count}}}, "DO": {"block": read}}}
    start = {"type": "zarbo_start", "id": "start", "x": 20, "y": 20, "next": {"block": loop}}
    return {"format": "zarbolink-blocks", "version": 1,
            "workspace": {"blocks": {"languageVersion": 0, "blocks": [start]}, "variables": [{"name": "x", "id": "x"}]}}


# In the page: the same loop through a client of its own, then closed.
HAND_WRITTEN = """
    const count = %d;
    const board = transport === "usb"
      ? await (await import("./zarbolink-serial.js")).ZarboLinkSerial.open(await navigator.serial.requestPort())
      : await (await import("./zarbolink.js")).ZarboLinkClient.connect("ws://" + location.host + "/rpc");
    if (transport !== "usb") await board.open(%d);
    for (let i = 0; i < 50; i++) await board.sensor(1);  // warmed up as the blocks will be
    const start = performance.now();
    for (let i = 0; i < count; i++) await board.sensor(1);
    const seconds = (performance.now() - start) / 1000;
    if (transport === "usb") await board.close(); else board.disconnect();
    return count / seconds;
"""

# In the page: Start, timed until the run has ended (its one motor-off included).
BLOCKS = """
    const start = performance.now();
    document.getElementById("start").click();
    await new Promise((resolve) => new MutationObserver((_, observer) => {
      if (document.body.dataset.running) return;
      observer.disconnect();
      resolve();
    }).observe(document.body, { attributes: true, attributeFilter: ["data-running"] }));
    return %d / ((performance.now() - start) / 1000);
"""


def rates(browser, bridge_url, relay_url, transport, count, program_path, rounds):
    """The median round's (JavaScript loop, blocks) rates and the ratio of
    the two; the two run side by side in each round, in turns first, so that
    neither always meets the page or the machine as the other left them."""
    from browserPage import open_page
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
    open_page(browser, bridge_url + "blocks", relay_url)

    def in_page(body):
        outcome = browser.execute_async_script(
            "const done = arguments[arguments.length - 1]; const transport = arguments[0];"
            "(async () => {" + body + "})().then((value) => done({value}),"
            " (error) => done({error: String(error)}));", transport)
        if "error" in outcome:
            raise RuntimeError("the page failed: " + outcome["error"])
        return outcome["value"]

    def state():
        return browser.find_element(By.ID, "state").text

    def blocks_rate():
        # The editor holds the port from Connect to Disconnect: over USB the
        # JavaScript loop opens the same one in between.
        if transport == "usb":
            browser.find_element(By.ID, "connectUsb").click()
        else:
            browser.find_element(By.ID, "port").clear()
            browser.find_element(By.ID, "port").send_keys(str(COM))
            browser.find_element(By.ID, "connectBridge").click()
        WebDriverWait(browser, 10).until(lambda _: "connected" in state())
        rate = in_page(BLOCKS % count)
        result = browser.find_element(By.ID, "result").text
        if result != "finished; motor off":
            raise RuntimeError("the blocks did not finish: " + result)
        browser.find_element(By.ID, "disconnect").click()
        WebDriverWait(browser, 10).until(lambda _: browser.find_element(By.ID, "connectBridge").is_enabled())
        return rate

    browser.find_element(By.ID, "load").send_keys(program_path)
    measured = []
    for round in range(rounds):
        if round % 2:
            blocks = blocks_rate()
            hand = in_page(HAND_WRITTEN % (count, COM))
        else:
            hand = in_page(HAND_WRITTEN % (count, COM))
            blocks = blocks_rate()
        measured.append((blocks / hand, hand, blocks))
    ratio, hand, blocks = sorted(measured)[rounds // 2]
    return hand, blocks, ratio


def download(browser, url):
    """The gzipped bytes of the page at url and of everything it loaded."""
    from selenium.webdriver.support.ui import WebDriverWait
    browser.get(url)
    WebDriverWait(browser, 10).until(lambda _: browser.execute_script("return document.readyState") == "complete")
    names = [url] + browser.execute_script("return performance.getEntriesByType('resource').map((e) => e.name)")
    return sum(len(gzip.compress(urllib.request.urlopen(name).read(), 9)) for name in set(names)
               if name.startswith("http"))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    for option in ("serve", "simulator", "library", "device-prefix", "results"):
        parser.add_argument("--" + option, required=True)
    parser.add_argument("--count", type=int, default=2700)
    parser.add_argument("--paced-count", type=int, default=40)
    parser.add_argument("--rounds", type=int, default=9)
    arguments = parser.parse_args()
    os.environ.update(ZARBO_SIM=arguments.simulator, ZARBOLINK_CLI="", ZARBOLINK_SERVE=arguments.serve,
                      ZARBOLINK_TEST_LIBRARY=arguments.library, ZARBOLINK_TEST_DEVICE_PREFIX=arguments.device_prefix)
    sys.path[:0] = [os.path.join(SOURCE, folder) for folder in ["bench", "tests/tools", "tests/serve", "tests/web"]]
    from bridge import Bridge
    from browserPage import chromium
    from relay import Relay
    from simulator import Simulator
    from webSerial import write_section

    scratch = tempfile.TemporaryDirectory(prefix="zarbolink-bench-blocks-")
    rows = []
    for board, options, count in [("at once", ["--quiet"], arguments.count // arguments.rounds),
                                  ("9600 baud", ["--quiet", "--baud", "9600"], arguments.paced_count)]:
        program_path = os.path.join(scratch.name, "loop-%d.json" % count)
        with open(program_path, "w") as file:
            json.dump(loop_program(count), file)
        for transport in ["bridge", "usb"]:
            with Simulator(*options, port=COM) as simulator, Relay(simulator.link) as relay:
                bridge = Bridge()
                profile = tempfile.TemporaryDirectory(prefix="zarbolink-chromium-")
                browser = chromium(profile.name)
                browser.set_script_timeout(120)
                try:
                    measured = rates(browser, bridge.url, relay.url, transport, count, program_path,
                                     arguments.rounds)
                finally:
                    browser.quit()
                    bridge.stop()
                    profile.cleanup()
            rows.append((board, transport) + measured)

    with Simulator("--quiet", port=COM):
        bridge = Bridge()
        profile = tempfile.TemporaryDirectory(prefix="zarbolink-chromium-")
        browser = chromium(profile.name)
        try:
            sizes = download(browser, bridge.url + "blocks"), download(browser, bridge.url)
        finally:
            browser.quit()
            bridge.stop()
            profile.cleanup()
    lines = [HEADING, "",
             "Sensor reads per second in one page: a loop of blocks (repeat N, x = sensor 1) against the same",
             "loop in JavaScript against the client, side by side in %d rounds (%d reads a round at once, %d at"
             % (arguments.rounds, arguments.count // arguments.rounds, arguments.paced_count),
             "9600 baud), each row the median round (the Web Serial figures include the double's WebSocket",
             "and relay).", "",
             "| board | transport | JavaScript loop | blocks | blocks / JavaScript |", "|---|---|---:|---:|---:|"]
    goals = []
    for board, transport, hand, blocks, ratio in rows:
        lines.append("| %s | %s | %.0f | %.0f | %.2f |" % (board, transport, hand, blocks, ratio))
        goals.append("goal blocks-rate-%s-%s: %s" % (transport, board.replace(" ", "-"),
                                                     "met" if ratio * 1.2 >= 1 else "missed"))
    lines += ["", "Goal: the blocks within 1.2x of the JavaScript loop on each transport; at 9600 baud both are "
              "held to the line's rate.", "",
              "Download, gzipped: the block editor %d bytes (Blockly included), the dashboard %d bytes."
              % sizes, ""]
    lines += ["    " + goal for goal in goals] + [""]
    section = "\n".join(lines)
    write_section(arguments.results, section, HEADING)
    print(section)
    for goal in goals:
        print(goal)


if __name__ == "__main__":
    main()
