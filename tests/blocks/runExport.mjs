// SPDX-License-Identifier: MIT
// node runExport.mjs PROGRAM.js CLIENTS WS_MODULE URL PORT: runs a program
// the block editor exported to JavaScript with the bridge's client (from the
// folder CLIENTS), under Node with ws as its WebSocket, against the bridge
// at URL on COM PORT. Both are copied into a folder that Node takes as one
// of ES modules.
import { copyFileSync, cpSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const [program, clients, wsModule, url, port] = process.argv.slice(2);
globalThis.WebSocket = createRequire(import.meta.url)(wsModule);
const folder = mkdtempSync(join(tmpdir(), "zarbolink-export-"));
try {
  cpSync(clients, folder, { recursive: true });
  copyFileSync(program, join(folder, "program.js"));
  writeFileSync(join(folder, "package.json"), JSON.stringify({ type: "module" }));
  const { run } = await import(pathToFileURL(join(folder, "program.js")));
  const { ZarboLinkClient } = await import(pathToFileURL(join(folder, "zarbolink.js")));
  const board = await ZarboLinkClient.connect(url);
  await board.open(Number(port));
  await run(board);
  board.disconnect();
} finally {
  rmSync(folder, { recursive: true });
}
