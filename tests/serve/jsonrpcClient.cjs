// SPDX-License-Identifier: MIT
// Drives the bridge at argv[2] with json-rpc-2.0's client over ws, as a block
// environment built on that library would: calls by name, by position and
// without params, a notification, a library error and a batch. Exits 0 when
// every answer is the expected one, else 1 with the first difference; gives
// up after 10 s.
const assert = require("node:assert/strict");
const { JSONRPCClient } = require("json-rpc-2.0");
const WebSocket = require("ws");

const [url, port] = [process.argv[2], Number(process.argv[3])];
const socket = new WebSocket(url);
const client = new JSONRPCClient((request) => socket.send(JSON.stringify(request)));
socket.on("message", (data) => {
  const message = JSON.parse(data.toString());
  if (Array.isArray(message) || "id" in message) client.receive(message);  // not the notifications
});
setTimeout(() => {
  console.error("no end within 10 s");
  process.exit(1);
}, 10000).unref();

async function main() {
  await new Promise((resolve, reject) => socket.once("open", resolve).once("error", reject));
  const calls = client.timeout(5000);
  assert.equal(await calls.request("open", { port }), 1);
  assert.equal(await calls.request("ping"), 1);
  assert.equal(await calls.request("ping", []), 1);
  assert.equal(await calls.request("sensor", { n: 3 }), 512);
  assert.equal(await calls.request("sensor", [3, "max"]), 512);
  client.notify("beep");
  await assert.rejects(calls.request("setMotorPower", { level: 8 }), { code: -115 });
  const answers = await calls.requestAdvanced([
    { jsonrpc: "2.0", id: 100, method: "ping" },
    { jsonrpc: "2.0", id: 101, method: "status" },
    { jsonrpc: "2.0", id: 102, method: "sensor", params: [9] },
  ]);
  const byId = Object.fromEntries(answers.map((answer) => [answer.id, answer]));
  assert.equal(byId[100].result, 1);
  assert.deepEqual(byId[101].result, { state: "open", port, error: null });
  assert.equal(byId[102].error.code, -210);
  socket.close();
}

main().then(() => process.exit(0), (error) => {
  console.error(error);
  process.exit(1);
});
