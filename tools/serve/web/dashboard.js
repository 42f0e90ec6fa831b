// SPDX-License-Identifier: MIT
// The dashboard: live sensors and a control for every board command, through
// the bridge (zarbolink.js) or, where the browser has Web Serial, straight over
// USB (zarbolink-serial.js); both clients have the same calls and events.
// It outlives the bridge: while the bridge is gone the readings are greyed with
// their age and the page retries; when it returns, the page re-opens the port it
// had and subscribes again.
import { ZarboLinkClient } from "./zarbolink.js";
import { bridgeUrl } from "./bridge.js";

// Dark enough for WCAG AA on the page's white.
const colours = ["#1f6fb0", "#b35000", "#237a2b", "#c62828", "#7b4fa6", "#8c564b", "#b0307a", "#0b7480"];
const sensors = [1, 2, 3, 4, 5, 6, 7, 8];
const intervalMs = 100;
const staleAfterMs = 1000; // no sample for this long: the readings are no longer live
const plotSeconds = 20;
const retryMs = { first: 250, last: 8000 };
// Decided once, while the page's server is surely there.
const bridgeFound = bridgeUrl();

// Whether something answers HTTP where the WebSocket `url` failed: then it
// is a bridge that refused this page (its origin), not a missing one.
async function answersHttp(url) {
  try {
    const http = new URL(url);
    http.protocol = http.protocol === "wss:" ? "https:" : "http:";
    http.pathname = "/favicon.svg";
    await fetch(http, { method: "HEAD", mode: "no-cors", cache: "no-store" });
    return true;
  } catch {
    return false;
  }
}

const element = (id) => document.getElementById(id);

// Shows the link to the block editor where this page's server has it (the
// bridge built with Blockly, a folder holding the editor), and marks the link
// data-checked once that is known, found or not.
async function showEditorLink() {
  const link = element("blocks");
  try {
    const response = await fetch(link.href, { method: "HEAD", cache: "no-store" });
    link.hidden = !response.ok;
  } catch {
    link.hidden = true;
  }
  link.dataset.checked = "";
}
const history = []; // samples {t, values} of the plot's last plotSeconds
let board = null; // the client in use: the bridge's, once reached, or the USB one
let transport = "bridge"; // "usb" while the page talks to the board over Web Serial
let reachable = false; // the board's client is there now
let boardStatus = { state: "closed", port: null, error: null };
let openPort = 0; // the port the bridge last had open: re-opened when it comes back
let lastSample = null; // {values, received}
let firstTime = null; // the first sample's time, the plot's and CSV's zero
let lowest = [];
let highest = [];
let paused = false;
let recording = null; // {start, rows} of the CSV while recording

for (const id of ["now", "min", "max"]) {
  const tableRow = element(id);
  sensors.forEach((sensor, i) => {
    const cell = document.createElement("td");
    cell.id = (id === "now" ? "sensor" : id) + sensor;
    cell.textContent = "-";
    cell.style.borderBottomColor = colours[i];
    tableRow.append(cell);
  });
}
for (const sensor of sensors) {
  const heading = document.createElement("th");
  heading.scope = "col";
  heading.textContent = sensor;
  heading.style.color = colours[sensor - 1];
  document.querySelector("#sensors thead tr").append(heading);
}

// Shows the outcome of the user's last action.
function show(text, failed) {
  element("result").textContent = text;
  element("result").classList.toggle("error", failed);
}

// Puts a change of state into the live region, for screen readers.
function announce(text) {
  element("announce").textContent = text;
}

// Shows the bridge's view of the board, its error in the bridge's words; a
// state other than the last one shown (or the first after the bridge was
// gone) is announced.
function showStatus(status) {
  const before = boardStatus;
  boardStatus = status;
  if (transport === "bridge") openPort = status.state === "closed" ? 0 : status.port;
  const words = { open: "connected", closed: "not connected", failing: "board not answering" }[status.state];
  const where = transport === "usb" ? "USB: " : status.port ? "COM" + status.port + ": " : "";
  const text = where + words +
    (status.error ? " - " + status.error.message : "");
  element("state").className = "state " + status.state;
  element("state").textContent = text;
  if (status.state !== before.state || status.port !== before.port) {
    announce((before.state === "gone" ? "The bridge is back; " : "") + text);
  }
  refreshAge();
}

// Says that the bridge cannot be reached, and when the next try comes.
function showGone(text) {
  element("state").className = "state gone";
  element("state").textContent = text;
}

// Greys the readings once they are no longer live and says how old they are,
// also in the plot's text alternative.
function refreshAge() {
  const age = lastSample ? Date.now() - lastSample.received : null;
  const live = reachable && boardStatus.state === "open" && age !== null && age < staleAfterMs;
  for (const id of ["sensors", "age", "plot"]) element(id).classList.toggle("stale", !live);
  if (age === null) {
    element("age").textContent = "no readings yet";
    return;
  }
  element("age").textContent = live ? "live" : "stale: last reading " + Math.round(age / 1000) + " s ago";
  element("plot").setAttribute("aria-label", element("age").textContent + "; plot of the last " +
    plotSeconds + " s; latest readings: " + lastSample.values.map((value, i) => "sensor " + sensors[i] + " " + value).join(", "));
}
setInterval(refreshAge, 500);

// The last plotSeconds of samples against time; a gap over staleAfterMs is left open.
function plot() {
  const canvas = element("plot");
  const context = canvas.getContext("2d");
  context.clearRect(0, 0, canvas.width, canvas.height);
  if (history.length === 0) return;
  const left = 48;
  const bottom = canvas.height - 20;
  const top = 10;
  const end = history[history.length - 1].t;
  const start = end - plotSeconds * 1000;
  const shown = history.flatMap((sample) => sample.values);
  const low = Math.min(...shown);
  const high = Math.max(low + 16, ...shown);
  const x = (t) => left + ((t - start) / (end - start)) * (canvas.width - left - 4);
  const y = (value) => bottom - ((value - low) / (high - low)) * (bottom - top);
  context.lineWidth = 1.5;
  sensors.forEach((sensor, i) => {
    context.strokeStyle = colours[i];
    context.beginPath();
    history.forEach((sample, at) => {
      const gap = at === 0 || sample.t - history[at - 1].t > staleAfterMs;
      if (gap) context.moveTo(x(sample.t), y(sample.values[i]));
      else context.lineTo(x(sample.t), y(sample.values[i]));
    });
    context.stroke();
  });
  context.fillStyle = "#4b5563";
  context.font = "11px sans-serif";
  context.fillText(String(high), 2, top + 4);
  context.fillText(String(low), 2, bottom);
  context.fillText("raw", 2, (top + bottom) / 2);
  for (let tick = Math.ceil((start - firstTime) / 5000) * 5000 + firstTime; tick <= end; tick += 5000) {
    if (tick < firstTime) continue;
    context.fillRect(x(tick), bottom, 1, 4);
    context.fillText(Math.round((tick - firstTime) / 1000) + " s", x(tick) - 8, canvas.height - 4);
  }
}

// Keeps a sample: table, min/max, plot, its text alternative and the recording.
function take(sample) {
  lastSample = { values: sample.values, received: Date.now() };
  if (firstTime === null) firstTime = sample.t;
  sample.values.forEach((value, i) => {
    lowest[i] = Math.min(lowest[i] ?? value, value);
    highest[i] = Math.max(highest[i] ?? value, value);
    element("sensor" + sensors[i]).textContent = value;
    element("min" + sensors[i]).textContent = lowest[i];
    element("max" + sensors[i]).textContent = highest[i];
  });
  history.push(sample);
  while (history[0].t < sample.t - plotSeconds * 1000) history.shift();
  if (recording) {
    recording.start ??= sample.t;
    recording.rows.push([((sample.t - recording.start) / 1000).toFixed(3), ...sample.values].join(","));
    element("record").textContent = "Stop and save CSV (" + recording.rows.length + " rows)";
  }
  refreshAge();
  if (!paused) plot();
}

// Reaches the bridge, trying again with a growing wait until it answers;
// undefined once the page has gone over to USB.
async function reach() {
  const url = await bridgeFound;
  for (let wait = retryMs.first; transport === "bridge"; wait = Math.min(2 * wait, retryMs.last)) {
    try {
      return await ZarboLinkClient.connect(url);
    } catch {
      const answers = await answersHttp(url);
      // The page may have gone over to USB while this try was under way: its
      // words about the bridge would then hide the USB state.
      if (transport !== "bridge") return undefined;
      const again = "; trying again in " + Math.ceil(wait / 1000) + " s";
      if (answers) {
        // A page opened from a file has the origin "null", which no option allows.
        const fix = location.origin === "null" ? "open it from a web server" : "start it with --allow-origin " + location.origin;
        showGone("the bridge at " + url + " refused this page: " + fix + again);
      } else {
        showGone("bridge not reachable at " + url + again);
      }
      await new Promise((resolve) => setTimeout(resolve, wait));
    }
  }
}

// Connects to the bridge and picks up where the page was: the same port, the same subscription.
async function start() {
  const client = await reach();
  if (!client) return;
  if (transport !== "bridge") return client.disconnect();
  client.addEventListener("sensors", (event) => take(event.detail));
  client.addEventListener("status", (event) => showStatus(event.detail));
  client.addEventListener("close", () => {
    if (transport !== "bridge") return;
    reachable = false;
    boardStatus = { ...boardStatus, state: "gone" }; // what the bridge says when back is news
    refreshAge();
    showGone("bridge gone; trying to reach it again");
    announce("The bridge has gone; the readings are stale until it is back.");
    start();
  });
  board = client;
  reachable = true;
  try {
    const wanted = openPort;
    const status = await client.status();
    showStatus(status);
    if (status.port) element("port").value = status.port;
    if (status.state === "closed" && wanted) {
      announce("The bridge is back; opening COM" + wanted + " again.");
      await run("open COM" + wanted, () => client.open(wanted));
    }
    await client.subscribe(sensors, intervalMs);
  } catch (error) {
    show("bridge: " + error.message, true);
  }
}

// Asks the browser for a serial port and talks to the board over it with the
// library itself, compiled to WebAssembly; the bridge is left alone until the
// USB connection is closed.
async function connectUsb() {
  let serial;
  try {
    const { ZarboLinkSerial } = await import("./zarbolink-serial.js");
    serial = await ZarboLinkSerial.open(await navigator.serial.requestPort());
  } catch (error) {
    show("Connect over USB: " + error.message, true);
    return;
  }
  transport = "usb";
  const bridge = board;
  board = serial;
  reachable = true;
  if (bridge) bridge.disconnect();
  setUsbControls(true);
  serial.addEventListener("sensors", (event) => take(event.detail));
  serial.addEventListener("status", (event) => showStatus(event.detail));
  serial.addEventListener("close", () => {
    transport = "bridge";
    board = null;
    reachable = false;
    setUsbControls(false);
    announce("USB closed; back to the bridge.");
    start();
  });
  showStatus(await serial.status());
  forgetConfirmed();
  await serial.subscribe(sensors, intervalMs);
}

// Another board, or the same one after a gap: nothing it confirmed still holds.
function forgetConfirmed() {
  for (const id of ["ledState", "motorState", "directionState", "powerState", "talkState"]) {
    element(id).textContent = "unknown";
  }
}

// The COM field belongs to the bridge: while USB is in use only Close applies.
function setUsbControls(usb) {
  for (const id of ["port", "open", "usb"]) element(id).disabled = usb;
}

// What each call, once the board has answered it, says about the board's state.
const confirms = {
  ledOn: ["ledState", () => "on"],
  ledOff: ["ledState", () => "off"],
  motorOn: ["motorState", () => "on"],
  motorOff: ["motorState", () => "off"],
  motorCoast: ["motorState", () => "coasting"],
  motorThisway: ["directionState", () => "this way"],
  motorThatway: ["directionState", () => "that way"],
  motorRd: ["directionState", (was) => ({ "this way": "that way", "that way": "this way" })[was] ?? "reversed"],
};

// Runs a call on the bridge and shows its result, or its error in the bridge's words.
async function run(label, call) {
  try {
    if (!board) throw new Error("the bridge has not been reached yet");
    const result = await call();
    show(label + ": " + result, false);
    return true;
  } catch (error) {
    show(label + ": " + error.message, true);
    return false;
  }
}

// The whole number in a field, if it lies within the field's own min and max; else null.
function checked(input) {
  const text = input.value.trim();
  const value = Number(text);
  const good = /^\d+$/.test(text) && value >= Number(input.min) && value <= Number(input.max);
  input.setAttribute("aria-invalid", String(!good));
  return good ? value : null;
}

// Refuses a value out of its field's range before anything goes out.
function refuse(label, input) {
  show(label + " must be a whole number from " + input.min + " to " + input.max + "; nothing was sent", true);
  input.focus();
}

for (const button of document.querySelectorAll("button[data-call]")) {
  const method = button.dataset.call;
  button.addEventListener("click", async () => {
    if (!(await run(button.textContent, () => board[method]())) || !confirms[method]) return;
    const [id, state] = confirms[method];
    element(id).textContent = state(element(id).textContent);
  });
}
const power = element("power");
power.addEventListener("input", () => { element("powerValue").textContent = power.value; });
element("setPower").addEventListener("click", async () => {
  const level = checked(power);
  if (level === null) return refuse("Power", power);
  if (await run("power " + level, () => board.setMotorPower(level))) element("powerState").textContent = level;
});
element("sendTalk").addEventListener("click", async () => {
  const value = checked(element("talk"));
  if (value === null) return refuse("talk2Motor", element("talk"));
  if (await run("talk2Motor " + value, () => board.talk2Motor(value))) element("talkState").textContent = value;
});
element("connect").addEventListener("submit", async (event) => {
  event.preventDefault();
  const port = checked(element("port"));
  if (port === null) {
    refuse("COM", element("port"));
    if (openPort) show(element("result").textContent + "; COM" + openPort + " stays open", true);
    return;
  }
  if (await run("open COM" + port, () => board.open(port))) forgetConfirmed();
});
element("close").addEventListener("click", () => run("close", () => board.close()));
if ("serial" in navigator) {
  element("usb").hidden = false;
  element("usb").addEventListener("click", connectUsb);
}
showEditorLink();

element("pause").addEventListener("click", () => {
  paused = !paused;
  element("pause").setAttribute("aria-pressed", String(paused));
  element("pause").textContent = paused ? "Resume plot" : "Pause plot";
  if (!paused) plot();
});
element("resetRange").addEventListener("click", () => {
  lowest = [];
  highest = [];
  for (const sensor of sensors) element("min" + sensor).textContent = element("max" + sensor).textContent = "-";
});
element("record").addEventListener("click", () => {
  const button = element("record");
  if (!recording) {
    recording = { start: null, rows: [] };
    button.setAttribute("aria-pressed", "true");
    button.textContent = "Stop and save CSV (0 rows)";
    announce("Recording.");
    return;
  }
  const link = document.createElement("a");
  const header = "time_s," + sensors.map((sensor) => "sensor" + sensor).join(",");
  link.href = URL.createObjectURL(new Blob([[header, ...recording.rows].join("\n") + "\n"], { type: "text/csv" }));
  link.download = "zarbolink-" + new Date().toISOString().replace(/[:.]/g, "-") + ".csv";
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  announce("Saved " + recording.rows.length + " rows as " + link.download + ".");
  recording = null;
  button.setAttribute("aria-pressed", "false");
  button.textContent = "Record CSV";
});

start();
