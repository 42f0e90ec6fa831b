// SPDX-License-Identifier: MIT
// The block editor: a Blockly workspace with the board's blocks, run through
// the bridge's client (zarbolink.js) or, where the browser has Web Serial,
// the library over USB (zarbolink-serial.js); programs saved and loaded as
// files, and exported to Python and JavaScript.
import { ZarboLinkClient } from "./zarbolink.js";
import { bridgeUrl } from "./bridge.js";
import { strings, say } from "./blocks-strings.js";
import { toolbox, toPython, toJavaScript, ExportError } from "./blocks-defs.js";
import { Runner, callGraceMs } from "./blocks-run.js";

const Blockly = window.Blockly;
// A saved program: {format, version, workspace}, the workspace in Blockly's
// JSON serialization. Another version is refused, not guessed at.
const fileFormat = "zarbolink-blocks";
const fileVersion = 1;

const element = (id) => document.getElementById(id);
let board = null;  // the connected client
let transport = ""; // "bridge" or "usb", while connected
let connectedText = ""; // the state shown while the board answers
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

// Resolves with what `promise` gives, or with undefined after ms: a bridge
// that stopped answering must not hold the page.
function bounded(promise, ms) {
  return Promise.race([promise, new Promise((resolve) => setTimeout(resolve, ms))]);
}

// Why the board behind `client` does not answer a ping, or null when it does.
async function silence(client) {
  try {
    return (await bounded(client.ping(), callGraceMs)) === undefined ? strings.noAnswerInTime : null;
  } catch (error) {
    return error.message;
  }
}

// Takes a connected client, over `kind` ("bridge" or "usb"); a lost
// connection stops the program. Should the page crash or its connection drop
// mid-program, the bridge then turns the motor off (a bridge too old to know
// the call leaves that undone). The board's state follows its status events.
function attach(client, kind, text) {
  client.motorOffOnClose().catch(() => {});
  board = client;
  transport = kind;
  connectedText = text;
  showState(text, "open");
  setConnected(true);
  client.addEventListener("status", (event) => {
    if (board !== client) return;
    const { state, error } = event.detail;
    if (state === "open") showState(connectedText, "open");
    else showState(say(state === "closed" ? strings.boardClosed : strings.boardFailing, error ? error.message : ""),
                   "failing");
  });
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
  const silent = await silence(client);
  if (silent !== null) {
    client.disconnect();
    return show(say(strings.noAnswer, "COM" + port, silent), true);
  }
  attach(client, "bridge", say(strings.connectedBridge, port));
  show("");
});

if ("serial" in navigator) {
  element("connectUsb").hidden = false;
  element("connectUsb").addEventListener("click", async () => {
    try {
      const { ZarboLinkSerial } = await import("./zarbolink-serial.js");
      const client = await ZarboLinkSerial.open(await navigator.serial.requestPort());
      const silent = await silence(client);
      if (silent !== null) {
        client.disconnect();
        return show(say(strings.noAnswer, "USB", silent), true);
      }
      attach(client, "usb", strings.connectedUsb);
      show("");
    } catch (error) {
      show(error.message, true);
    }
  });
}

element("disconnect").addEventListener("click", async () => {
  const client = board;
  await stop();
  board = null;
  client.disconnect();
  showState(strings.notConnected, "");
  setConnected(false);
});

// The Output panel keeps its last lines only (as many as its data-lines
// says), one text node each, so that a program printing forever does not
// slow the page down as the panel grows.
const outputLines = Number(element("output").dataset.lines);
function print(text) {
  const output = element("output");
  output.append(text + "\n");
  while (output.childNodes.length > outputLines) output.firstChild.remove();
  output.scrollTop = output.scrollHeight;
}

// The safe stop after a program that sent the talk2Motor values
// `selections`, as [method, params] calls: what a selection byte means is
// the board's business, so each value (in the order of first use) is
// selected and its motor turned off; one motor-off when it sent none.
function safeStopCalls(selections) {
  if (selections.length === 0) return [["motorOff"]];
  return selections.flatMap((value) => [["talk2Motor", { value }], ["motorOff"]]);
}

// Sends the safe stop to `client`, all at once (the calls run in turn);
// resolves true when the board answered every call, false when one failed
// or a bridge that stopped answering had its time.
async function safeStop(client, selections) {
  const calls = safeStopCalls(selections).map(([method, params]) => client.call(method, params));
  const settled = await bounded(Promise.allSettled(calls), callGraceMs * calls.length);
  return settled !== undefined && settled.every((call) => call.status === "fulfilled");
}

// The program's "when started" block, if it has one.
function startBlock() {
  return workspace.getTopBlocks(true).find((block) => block.type === "zarbo_start");
}

// Runs the program under "when started"; however it ends, the safe stop
// follows, unless the connection is gone: then the motor's state is unknown.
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
  let how = null; // "finished" or "stopped", when the program itself ended so
  let outcome;
  try {
    how = await runner.run(begin);
    outcome = strings[how];
  } catch (error) {
    if (error.block) {
      error.block.setWarningText(error.message);
      error.block.getIcon(Blockly.icons.IconType.WARNING)?.setBubbleVisible(true);
    }
    outcome = say(strings.failed, error.message);
  }
  if (board !== client) outcome = transport === "usb" ? strings.lostUsb : strings.lostBridge;
  else if (leaving) return;
  else if (!(await safeStop(client, runner.selections)) && how) outcome = strings.motorOffUnconfirmed;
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

// The page going away mid-program: its last message is the safe stop, as one
// batch of notifications, which the bridge runs even once the page is gone
// (and would turn the motor off anyway, as motorOffOnClose asked). Over USB
// the page's own library is gone after the batch's first exchange, so that
// one turns off the motor of the selection in use.
let leaving = false; // the page is going: its safe stop is sent already
addEventListener("pagehide", () => {
  if (!runner || !board) return;
  leaving = true;
  runner.stop();
  const calls = safeStopCalls(runner.selections);
  if (runner.selections.length > 0) calls.unshift(["motorOff"]);
  const batch = calls.map(([method, params]) => ({ jsonrpc: "2.0", method, params }));
  board.transport.send(JSON.stringify(batch));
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

// Bounds of a file, checked before Blockly sees it: Blockly builds whatever a
// file asks for (a million else-ifs, blocks thousands deep) and would hang
// the tab; the editor's own programs stay far below these.
const maxFileBytes = 256 * 1024;
const maxBlocks = 1000;
const maxElseIfs = 50;

// The values each dropdown of block `type` offers, by field name; read once
// per type from a block made in a workspace of its own.
const scratch = new Blockly.Workspace();
const dropdowns = new Map();
function choicesOf(type) {
  if (!dropdowns.has(type)) {
    const made = scratch.newBlock(type);
    const fields = new Map();
    for (const input of made.inputList) {
      for (const field of input.fieldRow) {
        // A variable's field is a dropdown too, of the workspace's variables.
        if (field instanceof Blockly.FieldDropdown && !(field instanceof Blockly.FieldVariable)) fields.set(field.name, field.getOptions(false).map(([, value]) => value));
      }
    }
    made.dispose();
    dropdowns.set(type, fields);
  }
  return dropdowns.get(type);
}

// Why the saved workspace `saved` is refused, or null: more blocks than
// maxBlocks, a shape (extra state) other than an if's else-ifs, within
// bounds, or a choice its dropdown does not offer (which Blockly would
// quietly load as the first one). A block is named by its type and id; a
// type Blockly lacks is left to the trial load, blocks of Blockly's the
// editor does not offer to the runner and the exports, which refuse them.
function refusal(saved) {
  const pending = [...(saved?.blocks?.blocks ?? [])];
  let count = 0;
  while (pending.length > 0) {
    const block = pending.pop();
    if (!block || typeof block !== "object") return strings.notABlock;
    if (++count > maxBlocks) return say(strings.tooManyBlocks, maxBlocks);
    const named = say(strings.blockNamed, block.type, block.id);
    if (!Object.hasOwn(Blockly.Blocks, String(block.type))) continue;
    const state = block.extraState;
    if (state !== undefined) {
      const ifs = block.type === "controls_if" && typeof state === "object" && state !== null;
      if (!ifs || !(state.elseIfCount === undefined || (Number.isInteger(state.elseIfCount) && state.elseIfCount >= 0 &&
                                                        state.elseIfCount <= maxElseIfs))) {
        return say(strings.badExtraState, named, maxElseIfs);
      }
    }
    for (const [field, values] of choicesOf(block.type)) {
      const chosen = block.fields?.[field];
      if (chosen !== undefined && !values.includes(chosen)) return say(strings.choiceUnknown, named, JSON.stringify(chosen), field);
    }
    for (const link of [block.next, ...Object.values(block.inputs ?? {})]) {
      if (link?.block) pending.push(link.block);
      if (link?.shadow) pending.push(link.shadow);
    }
  }
  return null;
}

// Loads `text` (the file `name`) into the workspace, or says why not and
// leaves the workspace as it was: the file is checked against the editor's
// bounds and blocks, then loaded into a workspace of its own, which a corrupt
// file fails.
function loadProgram(name, text) {
  let file;
  try {
    file = JSON.parse(text);
  } catch (error) {
    return show(say(strings.corruptFile, name, error.message), true);
  }
  if (!file || typeof file !== "object" || file.format !== fileFormat) return show(say(strings.notAProgram, name), true);
  if (file.version !== fileVersion) return show(say(strings.otherVersion, name, file.version, fileVersion), true);
  const refused = refusal(file.workspace);
  if (refused !== null) return show(say(strings.corruptFile, name, refused), true);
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
  element("load").value = "";
  if (chosen.size > maxFileBytes) return show(say(strings.tooLarge, chosen.name, maxFileBytes / 1024), true);
  loadProgram(chosen.name, await chosen.text());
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
