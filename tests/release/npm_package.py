# SPDX-License-Identifier: MIT
"""Checks the npm package as a web developer meets it: installs the tarball with
npm into a scratch project, type-checks a sample with tsc --strict, bundles it
with esbuild, and runs the bundle in headless Chromium over a Web Serial double
relayed to zarbo-sim. The bundle, the module's WebAssembly and the bridge's
request handling inside, must stay under 150 KB gzipped.
    python3 npm_package.py TARBALL ZARBO_SIM NODE_BIN
(NODE_BIN: the folder with esbuild and tsc.) Exits non-zero with the reason on failure."""

import gzip
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
DOWNLOAD_LIMIT = 150 * 1024

SAMPLE = r"""
import { ZarboLinkClient, ZarboLinkError, type BoardStatus } from "zarbolink";
import { ZarboLinkSerial, type SerialPortLike } from "zarbolink/serial";

type Serial = { requestPort(): Promise<SerialPortLike> };

async function run(): Promise<object> {
  const serial = (navigator as unknown as { serial: Serial }).serial;
  const board: ZarboLinkSerial = await ZarboLinkSerial.open(await serial.requestPort());
  const states: BoardStatus["state"][] = [];
  board.addEventListener("status", (event) => states.push(event.detail.state));
  const ping: number = await board.ping();
  const reading: number = await board.sensor(3, "max");
  let refused = 0;
  try {
    await board.setMotorPower(2 ** 32 + 5);
  } catch (error) {
    if (error instanceof ZarboLinkError) refused = error.code;
  }
  const values = await new Promise<number[]>((resolve) => {
    board.addEventListener("sensors", (event) => resolve(event.detail.values), { once: true });
    void board.subscribe([3], 50);
  });
  const closed: number = await board.close();
  return { ping, reading, refused, values, closed, states, client: board instanceof ZarboLinkClient };
}

// The declarations refuse what the bridge would refuse.
// @ts-expect-error a sensor's number is a number
export const wrongSensor = (board: ZarboLinkClient) => board.sensor("3");
// @ts-expect-error there is no such mode
export const wrongMode = (board: ZarboLinkClient) => board.sensor(3, "mean");

run().then(
  (result) => { document.body.dataset.result = JSON.stringify(result); },
  (error) => { document.body.dataset.result = JSON.stringify({ error: String(error) }); });
"""

PAGE = """<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>zarbolink from npm</title><link rel="icon" href="data:,"></head>
<body><script type="module" src="bundle.js"></script></body></html>
"""


def run(command, folder):
    done = subprocess.run(command, cwd=folder, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit("%s failed:\n%s%s" % (" ".join(command), done.stdout, done.stderr))


def main():
    tarball, simulator, node_bin = (os.path.abspath(argument) for argument in sys.argv[1:4])
    project = tempfile.TemporaryDirectory(prefix="zarbolink-npm-")
    folder = project.name
    with open(os.path.join(folder, "package.json"), "w") as file:
        json.dump({"name": "scratch", "private": True, "type": "module"}, file)
    run(["npm", "install", "--offline", "--no-audit", "--no-fund", "--loglevel=error", tarball], folder)
    with open(os.path.join(folder, "sample.ts"), "w") as file:
        file.write(SAMPLE)
    run([os.path.join(node_bin, "tsc"), "--strict", "--noEmit", "--target", "es2022", "--module", "esnext",
         "--moduleResolution", "bundler", "--lib", "es2022,dom", "sample.ts"], folder)
    site = os.path.join(folder, "site")
    os.mkdir(site)
    run([os.path.join(node_bin, "esbuild"), "sample.ts", "--bundle", "--minify", "--format=esm",
         "--outfile=site/bundle.js", "--log-level=warning"], folder)
    with open(os.path.join(site, "index.html"), "w") as file:
        file.write(PAGE)
    with open(os.path.join(site, "bundle.js"), "rb") as file:
        download = len(gzip.compress(file.read(), 9))
    if download >= DOWNLOAD_LIMIT:
        sys.exit("the bundle is %d bytes gzipped, over %d" % (download, DOWNLOAD_LIMIT))

    devices = tempfile.TemporaryDirectory(prefix="zarbolink-npm-devices-")
    os.environ.update(ZARBO_SIM=simulator, ZARBOLINK_CLI="", ZARBOLINK_TEST_LIBRARY="",
                      ZARBOLINK_TEST_DEVICE_PREFIX=os.path.join(devices.name, "ttyS"))
    sys.path[:0] = [os.path.join(TOP, "tests", "tools"), os.path.join(TOP, "tests", "web")]
    from browserPage import StaticFiles, chromium, open_page
    from relay import Relay
    from selenium.webdriver.support.ui import WebDriverWait
    from simulator import Simulator

    files = StaticFiles([os.path.join(site, name) for name in ("index.html", "bundle.js")])
    profile = tempfile.TemporaryDirectory(prefix="zarbolink-chromium-")
    browser = chromium(profile.name)
    try:
        with Simulator("--sensor", "3=321", port=1) as board, Relay(board.link) as relay:
            open_page(browser, files.url + "index.html", relay.url, ready=None)
            WebDriverWait(browser, 20).until(
                lambda _: browser.execute_script("return document.body.dataset.result"))
            result = json.loads(browser.execute_script("return document.body.dataset.result"))
            errors = [entry for entry in browser.get_log("browser") if entry["level"] == "SEVERE"]
    finally:
        browser.quit()
        files.stop()
        profile.cleanup()
        devices.cleanup()
    expected = {"ping": 1, "reading": 321, "refused": -32602, "values": [321], "closed": 0,
                "states": ["closed"], "client": True}
    if result != expected or errors:
        sys.exit("the bundled sample gave %s, not %s; the page's errors: %s" % (result, expected, errors))
    print("ok: the npm package installs, type-checks with tsc --strict, bundles with esbuild (%d bytes gzipped) "
          "and reads the board over USB" % download)


if __name__ == "__main__":
    main()
