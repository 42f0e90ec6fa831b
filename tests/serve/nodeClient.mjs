// SPDX-License-Identifier: MIT
// The JavaScript client on Node, as a Node program uses it: imported from
// argv[2] (the source file or an installed package's), given the ws
// package's WebSocket, against the bridge at argv[3] with a board on COM
// argv[4] whose sensor 3 reads 512. Node before 22 has no global WebSocket;
// it is taken away on later ones, so that the case without one runs on every
// Node. Prints "ok" and exits 0 when every answer is the expected one, else
// exits 1 with the first difference; gives up after 10 s.
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { pathToFileURL } from "node:url";

const [modulePath, url, port] = [process.argv[2], process.argv[3], Number(process.argv[4])];
// ws from NODE_PATH, which an ES module's import does not read.
const WebSocket = createRequire(pathToFileURL(process.env.NODE_PATH + "/").href)("ws");
delete globalThis.WebSocket;
setTimeout(() => {
  console.error("no end within 10 s");
  process.exit(1);
}, 10000).unref();

// The next event of `type`, with a listener that is then removed.
function next(board, type) {
  return new Promise((resolve) => {
    const listener = (event) => {
      board.removeEventListener(type, listener);
      resolve(event);
    };
    board.addEventListener(type, listener);
  });
}

async function main() {
  const { ZarboLinkClient, ZarboLinkError, ZarboLinkEvent } = await import(pathToFileURL(modulePath).href);

  await assert.rejects(ZarboLinkClient.connect(url), (error) => {
    assert.ok(error instanceof ZarboLinkError, "not a ZarboLinkError: " + error);
    assert.equal(error.code, 0);
    assert.match(error.message, /no WebSocket .*connect\(url, \{ WebSocket \}\).*ws package/);
    return true;
  });

  const board = await ZarboLinkClient.connect(url, { WebSocket });
  assert.equal(await board.open(port), 1);
  assert.equal(await board.ping(), 1);
  assert.equal(await board.sensor(3), 512);
  await assert.rejects(board.setMotorPower(2 ** 32 + 5), (error) => error instanceof ZarboLinkError &&
                                                                  error.code === -32602);

  const sample = next(board, "sensors");
  assert.deepEqual(await board.subscribe([3], 50), { sensors: [3], interval_ms: 50 });
  const event = await sample;
  assert.ok(event instanceof ZarboLinkEvent && event instanceof Event, "a sensors event is a ZarboLinkEvent");
  assert.deepEqual(event.detail.values, [512]);
  // A removed listener hears no more sweeps.
  let heard = 0;
  const counter = () => heard++;
  board.addEventListener("sensors", counter);
  await next(board, "sensors");
  board.removeEventListener("sensors", counter);
  await next(board, "sensors");
  assert.equal(heard, 1, "the removed listener heard more sweeps");
  assert.equal(await board.unsubscribe(), true);

  const status = next(board, "status");
  assert.equal(await board.close(), 0);
  assert.deepEqual((await status).detail, { state: "closed", port, error: null });
  const closed = next(board, "close");
  board.disconnect();
  await closed;
  await assert.rejects(board.ping(), (error) => error instanceof ZarboLinkError && error.code === 0);
  console.log("ok");
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
