# SPDX-License-Identifier: MIT
"""Checks the npm package as a web developer meets it: lints the tarball with attw (every
resolution mode; an ES module package, so require() is not offered) and publint; installs it with
npm into a scratch project, type-checks a browser sample with tsc --strict, and a Node-only one
(lib es2022, @types/node, ws) in each module resolution; bundles it with webpack, which must not
write the building machine's paths in, and with esbuild, and runs the latter in headless Chromium
over a Web Serial double relayed to zarbo-sim. The bundle, the module's WebAssembly and the
bridge's request handling inside, must stay under 150 KB gzipped.
    python3 npm_package.py TARBALL ZARBO_SIM NODE_BIN
(NODE_BIN: node_modules/.bin of tests/release/npm.) Exits non-zero with the reason on failure."""

import gzip
import json
import os
import shutil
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

# A Node program's use of the package: its own WebSocket, typed listeners added and removed.
NODE_SAMPLE = r"""
import { ZarboLinkClient, ZarboLinkError, ZarboLinkEvent, type SensorSample } from "zarbolink";
import { ZarboLinkSerial } from "zarbolink/serial";
import WebSocket from "ws";

export async function run(url: string): Promise<number> {
  const board = await ZarboLinkClient.connect(url, { WebSocket });
  const listener = (event: ZarboLinkEvent<SensorSample>) => console.log(event.detail.values);
  board.addEventListener("sensors", listener);
  board.removeEventListener("sensors", listener);
  board.addEventListener("status", (event) => console.log(event.detail.state), { once: true });
  board.addEventListener("close", { handleEvent: (event: Event) => console.log(event.type) });
  try {
    return await board.ping();
  } catch (error) {
    return error instanceof ZarboLinkError ? error.code : ZarboLinkSerial.portNumber;
  }
}

export const wrongListener = (board: ZarboLinkClient) =>
  // @ts-expect-error a status listener is given no sensor sample
  board.removeEventListener("status", (event: ZarboLinkEvent<SensorSample>) => event.detail.values);
"""

# (module, moduleResolution) of each way TypeScript resolves a package.
RESOLUTIONS = [("nodenext", "nodenext"), ("node16", "node16"), ("esnext", "bundler"), ("commonjs", "node10")]

# webpack from its Node interface: argv[2] is webpack, argv[3] the entry.
WEBPACK = r"""
const webpack = require(process.argv[2]);
webpack({ mode: "production", entry: process.argv[3], context: process.cwd(),
          output: { path: process.cwd() + "/webpacked", filename: "bundle.js" } }, (error, stats) => {
  if (error || stats.hasErrors()) {
    console.error(error || stats.toString("errors-only"));
    process.exit(1);
  }
});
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
    run([os.path.join(node_bin, "attw"), tarball, "--ignore-rules", "cjs-resolves-to-esm"], folder)
    run(["npm", "install", "--offline", "--no-audit", "--no-fund", "--loglevel=error", tarball], folder)
    run([os.path.join(node_bin, "publint"), "--strict", os.path.join(folder, "node_modules", "zarbolink")], folder)
    # Copies, not links: npm prunes what it does not know of in a linked folder.
    modules = os.path.dirname(node_bin)
    for package in ("@types/node", "undici-types", "@types/ws", "ws"):
        shutil.copytree(os.path.join(modules, package), os.path.join(folder, "node_modules", package))
    with open(os.path.join(folder, "node.ts"), "w") as file:
        file.write(NODE_SAMPLE)
    for module, resolution in RESOLUTIONS:
        run([os.path.join(node_bin, "tsc"), "--strict", "--noEmit", "--target", "es2022", "--lib", "es2022",
             "--types", "node", "--esModuleInterop", "--module", module, "--moduleResolution", resolution,
             "node.ts"], folder)
    with open(os.path.join(folder, "sample.ts"), "w") as file:
        file.write(SAMPLE)
    # The browser sample as JavaScript, for webpack, which takes no TypeScript by itself.
    run([os.path.join(node_bin, "esbuild"), "sample.ts", "--outfile=sample.js", "--log-level=warning"], folder)
    with open(os.path.join(folder, "webpack.cjs"), "w") as file:
        file.write(WEBPACK)
    run(["node", "webpack.cjs", os.path.join(modules, "webpack"), "./sample.js"], folder)
    with open(os.path.join(folder, "webpacked", "bundle.js")) as file:
        bundled = file.read()
    for path in dict.fromkeys([folder, os.path.realpath(folder), "file://"]):
        if path in bundled:
            sys.exit("webpack's bundle holds %s: the building machine's path" % path)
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
    print("ok: the npm package passes attw and publint, installs, type-checks with tsc --strict (for a browser, "
          "and for Node in %d resolutions), bundles with webpack (no path of this machine in it) and esbuild "
          "(%d bytes gzipped), and reads the board over USB" % (len(RESOLUTIONS), download))


if __name__ == "__main__":
    main()
