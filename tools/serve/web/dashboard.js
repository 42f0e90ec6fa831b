// SPDX-License-Identifier: MIT
// The dashboard: live sensors and a control for every board command, over zarbolink.js.
import { ZarboLinkClient } from "./zarbolink.js";

const colours = ["#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b", "#e377c2", "#17becf"];
const historyLength = 200;
const history = [];
const cells = [];
const row = document.querySelector("#sensors tbody tr");
for (let i = 0; i < 8; i++) {
  const cell = document.createElement("td");
  cell.id = "sensor" + (i + 1);
  cell.textContent = "-";
  cell.style.color = colours[i];
  row.append(cell);
  cells.push(cell);
}

function show(text, failed) {
  const result = document.getElementById("result");
  result.textContent = text;
  result.classList.toggle("error", failed);
}

function showStatus(status) {
  const state = document.getElementById("state");
  state.className = "state " + status.state;
  const words = { open: "connected", closed: "not connected", failing: "board not answering" }[status.state];
  state.textContent = (status.port ? "COM" + status.port + ": " : "") + words +
    (status.error ? " - " + status.error.message : "");
}

// The newest sample at the right edge, the scale fitted to what is shown.
function plot() {
  const canvas = document.getElementById("plot");
  const context = canvas.getContext("2d");
  context.clearRect(0, 0, canvas.width, canvas.height);
  const shown = history.flat();
  const low = Math.min(...shown);
  const high = Math.max(low + 16, ...shown);
  const step = canvas.width / (historyLength - 1);
  const y = (value) => canvas.height - 14 - ((value - low) / (high - low)) * (canvas.height - 28);
  for (let sensor = 0; sensor < 8; sensor++) {
    context.strokeStyle = colours[sensor];
    context.lineWidth = 1.5;
    context.beginPath();
    history.forEach((values, i) => {
      const x = canvas.width - (history.length - 1 - i) * step;
      if (i === 0) context.moveTo(x, y(values[sensor])); else context.lineTo(x, y(values[sensor]));
    });
    context.stroke();
  }
  context.fillStyle = "#6b7280";
  context.font = "11px sans-serif";
  context.fillText(String(high), 4, 11);
  context.fillText(String(low), 4, canvas.height - 3);
}

const board = await ZarboLinkClient.connect("ws://" + location.host + "/rpc");

async function run(label, call) {
  try {
    const result = await call();
    show(label + ": " + result, false);
  } catch (error) {
    show(label + ": " + error.message + (error.message.includes("(" + error.code + ")") ? "" : " (" + error.code + ")"), true);
  }
}

board.addEventListener("sensors", (event) => {
  event.detail.values.forEach((value, i) => { cells[i].textContent = value; });
  history.push(event.detail.values);
  if (history.length > historyLength) history.shift();
  plot();
});
board.addEventListener("status", (event) => showStatus(event.detail));
board.addEventListener("close", () => showStatus({ state: "failing", port: 0, error: { message: "server gone" } }));

for (const button of document.querySelectorAll("button[data-call]")) {
  button.addEventListener("click", () => run(button.textContent, () => board.call(button.dataset.call)));
}
const power = document.getElementById("power");
power.addEventListener("input", () => { document.getElementById("powerValue").textContent = power.value; });
document.getElementById("setPower").addEventListener("click",
  () => run("power " + power.value, () => board.setMotorPower(Number(power.value))));
document.getElementById("sendTalk").addEventListener("click", () => {
  const value = Number(document.getElementById("talk").value);
  run("talk2Motor " + value, () => board.talk2Motor(value));
});
document.getElementById("open").addEventListener("click", () => {
  const port = Number(document.getElementById("port").value);
  run("open COM" + port, () => board.open(port));
});
document.getElementById("close").addEventListener("click", () => run("close", () => board.close()));

const status = await board.status();
showStatus(status);
if (status.port) document.getElementById("port").value = status.port;
await board.subscribe([1, 2, 3, 4, 5, 6, 7, 8], 100);
document.body.dataset.ready = "true";
