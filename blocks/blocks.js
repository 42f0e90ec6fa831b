// SPDX-License-Identifier: MIT
// The block editor: a Blockly workspace with the board's blocks, run through
// the bridge's client (zarbolink.js) or, where the browser has Web Serial,
// the library over USB (zarbolink-serial.js); programs saved and loaded as
// files, and exported to Python and JavaScript.
import { ZarboLinkClient } from "./zarbolink.js";
import { bridgeUrl } from "./bridge.js";
import { strings, say } from "./blocks-strings.js";
import { toolbox, toPython, toJavaScript, ExportError } from "./blocks-defs.js";
import { Runner } from "./blocks-run.js";

const Blockly = window.Blockly;
// A saved program: {format, version, workspace}, the workspace in Blockly's
// JSON serialization. Another version is refused, not guessed at.
const fileFormat = "zarbolink-blocks";
const fileVersion = 1;

const element = (id) => document.getElementById(id);
let board = null;  // the connected client
let runner = null; // the program running, if any

for (const node of document.querySelectorAll("[data-text]")) node.textContent = strings[node.dataset.text];
document.title = strings.title;
for (const text of strings.keys) element("keyList").appendChild(document.createElement("li")).textContent = text;

// Blockly's keyboard navigation is on by default; this adds its jumps (Home,
// End, Page Up, Page Down) and scrolling with Ctrl and the arrows.
Blockly.ShortcutItems.registerNavigationShortcuts();

const workspace = Blockly.inject(element("editor"), {
  toolbox,
  media: "./",
  sounds: false,
  trashcan: true,
  zoom: { controls: true, startScale: 1.0 },
  move: { scrollbars: true, drag: true, wheel: false },
});
Blockly.serialization.workspaces.load({ blocks: { blocks: [{ type: "zarbo_start", x: 40, y: 40 }] } }, workspace);
// Blockly leaves its toolbox's tree unnamed; a screen reader reads this.
element("editor").querySelector("[role=tree]").setAttribute("aria-label", strings.toolbox);

// Shows the outcome of the user's last action.
function show(text, failed = false) {
  element("result").textContent = text;
  element("result").classList.toggle("error", failed);
}

function showState(text, state) {
  element("state").textContent = text;
  element("state").className = "state " + state;
}

// Decided once, while the page's server is surely there.
const bridgeFound = bridgeUrl();

// Takes a connected client; a lost connection stops the program. Should the
// page crash or its connection drop mid-program, the bridge then turns the
// motor off (a bridge too old to know the call leaves that undone).
function attach(client, text) {
  client.motorOffOnClose().catch(() => {});
  board = client;
  showState(text, "open");
  setConnected(true);
  client.addEventListener("close", () => {
    if (board !== client) return;
    board = null;
    if (runner) runner.stop();
    showState(strings.connectionLost, "failing");
    setConnected(false);
  });
}

// Enables the controls of `enabled` ({id: whether}); the focus, if on one
// being disabled, moves to `next`, so that a keyboard user is not dropped
// at the top of the page.
function enable(enabled, next) {
  const entries = Object.entries(enabled);
  const lost = entries.some(([id, on]) => !on && document.activeElement === element(id));
  for (const [id, on] of entries) element(id).disabled = !on;
  if (lost) element(next).focus();
}

function setConnected(connected) {
  const off = !connected;
  const next = connected ? "disconnect" : "connectBridge";
  enable({ port: off, connectBridge: off, connectUsb: off, disconnect: connected }, next);
}

element("connect").addEventListener("submit", async (event) => {
  event.preventDefault();
  const port = Number(element("port").value);
  const valid = element("port").value !== "" && Number.isInteger(port) && port >= 1 && port <= 9;
  element("port").setAttribute("aria-invalid", String(!valid));
  if (!valid) return show(strings.comRange, true);
  let client;
  try {
    client = await ZarboLinkClient.connect(await bridgeFound);
    await client.open(port);
  } catch (error) {
    if (client) client.disconnect();
    return show(error.message, true);
  }
  attach(client, say(strings.connectedBridge, port));
  show("");
});

if ("serial" in navigator) {
  element("connectUsb").hidden = false;
  element("connectUsb").addEventListener("click", async () => {
    try {
      const { ZarboLinkSerial } = await import("./zarbolink-serial.js");
      attach(await ZarboLinkSerial.open(await navigator.serial.requestPort()), strings.connectedUsb);
      show("");
    } catch (error) {
      show(error.message, true);
    }
  });
}

element("disconnect").addEventListener("click", async () => {
  const client = board;
  if (runner) await stop();
  board = null;
  client.disconnect();
  showState(strings.notConnected, "");
  setConnected(false);
});

function print(text) {
  element("output").textContent += text + "\n";
  element("output").scrollTop = element("output").scrollHeight;
}

// The program's "when started" block, if it has one.
function startBlock() {
  return workspace.getTopBlocks(true).find((block) => block.type === "zarbo_start");
}

// Runs the program under "when started"; however it ends, the motor is
// turned off afterwards, unless the connection is gone.
async function start() {
  if (!board) return show(strings.needBoard, true);
  const begin = startBlock();
  if (!begin) return show(strings.noStart, true);
  for (const block of workspace.getAllBlocks(false)) block.setWarningText(null);
  element("output").textContent = "";
  const client = board;
  let shown = null; // the block highlighted, which a loop of one block need not highlight again
  const step = (block) => {
    if (block.id !== shown) workspace.highlightBlock(block.id);
    shown = block.id;
  };
  runner = new Runner(client, { print, step });
  setRunning(true);
  show(strings.running);
  let outcome;
  try {
    outcome = strings[await runner.run(begin)];
  } catch (error) {
    if (error.block) {
      error.block.setWarningText(error.message);
      error.block.getIcon(Blockly.icons.IconType.WARNING)?.setBubbleVisible(true);
    }
    outcome = say(strings.failed, error.message);
  }
  if (board === client) await client.motorOff().catch(() => {});
  workspace.highlightBlock(null);
  runner = null;
  setRunning(false);
  show(outcome, outcome !== strings.finished && outcome !== strings.stopped);
}

// A program is not replaced while it runs: Load waits until it has ended.
function setRunning(running) {
  enable({ start: !running, stop: running, load: !running }, running ? "stop" : "start");
  element("loadLabel").classList.toggle("disabled", running);
  if (running) document.body.dataset.running = "yes";
  else delete document.body.dataset.running;
}

let ended = Promise.resolve(); // the last start's end
async function stop() {
  if (!runner) return;
  runner.stop();
  await ended;
}

element("start").addEventListener("click", () => {
  ended = start();
});
element("stop").addEventListener("click", stop);

// The page going away mid-program: the socket's last message turns the motor
// off (the bridge runs it even once the page is gone, and would anyway, as
// motorOffOnClose asked); over USB the browser may close the port first.
addEventListener("pagehide", () => {
  if (!runner || !board) return;
  runner.stop();
  board.motorOff().catch(() => {});
});

// Saving and loading.
function download(name, type, text) {
  const link = document.createElement("a");
  link.href = URL.createObjectURL(new Blob([text], { type }));
  link.download = name;
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 1000);
}

element("save").addEventListener("click", () => {
  const file = { format: fileFormat, version: fileVersion, workspace: Blockly.serialization.workspaces.save(workspace) };
  download("program.json", "application/json", JSON.stringify(file, null, 2) + "\n");
});

// Loads `text` (the file `name`) into the workspace, or says why not and
// leaves the workspace as it was: the file is first loaded into a workspace
// of its own, which a corrupt file fails.
function loadProgram(name, text) {
  let file;
  try {
    file = JSON.parse(text);
  } catch (error) {
    return show(say(strings.corruptFile, name, error.message), true);
  }
  if (!file || typeof file !== "object" || file.format !== fileFormat) return show(say(strings.notAProgram, name), true);
  if (file.version !== fileVersion) return show(say(strings.otherVersion, name, file.version, fileVersion), true);
  try {
    const trial = new Blockly.Workspace();
    try {
      Blockly.serialization.workspaces.load(file.workspace, trial);
    } finally {
      trial.dispose();
    }
  } catch (error) {
    return show(say(strings.corruptFile, name, error.message), true);
  }
  Blockly.serialization.workspaces.load(file.workspace, workspace);
  show(say(strings.loaded, name));
}

element("load").addEventListener("change", async () => {
  const chosen = element("load").files[0];
  if (!chosen) return;
  loadProgram(chosen.name, await chosen.text());
  element("load").value = "";
});

// Downloads make(start) as `name`, or says why it was refused.
function exported(make, name, type) {
  const begin = startBlock();
  if (!begin) return show(strings.noStart, true);
  let text;
  try {
    text = make(begin);
  } catch (error) {
    if (!(error instanceof ExportError)) throw error;
    return show(error.message, true);
  }
  download(name, type, text);
}
element("exportPython").addEventListener("click", () => exported(toPython, "program.py", "text/x-python"));
element("exportJavaScript").addEventListener("click", () => exported(toJavaScript, "program.js", "text/javascript"));

document.body.dataset.ready = "yes";
