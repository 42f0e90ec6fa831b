// SPDX-License-Identifier: MIT
// node runExport.mjs PROGRAM.js CLIENT.js WS_MODULE URL PORT: runs a program
// the block editor exported to JavaScript with the bridge's client, under
// Node with ws as its WebSocket, against the bridge at URL on COM PORT.
// Both modules are copied as .mjs, which Node loads as ES modules.
import { copyFileSync, mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const [program, client, wsModule, url, port] = process.argv.slice(2);
globalThis.WebSocket = createRequire(import.meta.url)(wsModule);
const folder = mkdtempSync(join(tmpdir(), "zarbolink-export-"));
try {
  copyFileSync(program, join(folder, "program.mjs"));
  copyFileSync(client, join(folder, "zarbolink.mjs"));
  const { run } = await import(pathToFileURL(join(folder, "program.mjs")));
  const { ZarboLinkClient } = await import(pathToFileURL(join(folder, "zarbolink.mjs")));
  const board = await ZarboLinkClient.connect(url);
  await board.open(Number(port));
  await run(board);
  board.disconnect();
} finally {
  rmSync(folder, { recursive: true });
}
