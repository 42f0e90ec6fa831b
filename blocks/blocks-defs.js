// SPDX-License-Identifier: MIT
// The board's blocks and the editor's toolbox, and how each board block is
// written in Python (the zarbolink package) and in JavaScript (the client).
// Blockly, its blocks and both generators are the page's classic scripts.
import { strings } from "./blocks-strings.js";

const Blockly = window.Blockly;

// Each motor action: the dropdown's words and the client's and Python's calls.
export const motorActions = [
  ["motorOn", strings.motorOn, "motor_on"],
  ["motorOff", strings.motorOff, "motor_off"],
  ["motorCoast", strings.motorCoast, "motor_coast"],
  ["motorThisway", strings.motorThisway, "motor_thisway"],
  ["motorThatway", strings.motorThatway, "motor_thatway"],
  ["motorRd", strings.motorReverse, "motor_reverse"],
];
const sensorModes = [
  ["value", strings.sensorValue, "sensor"],
  ["max", strings.sensorMax, "sensor_max"],
  ["min", strings.sensorMin, "sensor_min"],
];

const statement = { previousStatement: null, nextStatement: null };
const numberInput = (name) => ({ type: "input_value", name, check: "Number" });

Blockly.common.defineBlocksWithJsonArray([
  { type: "zarbo_start", message0: strings.whenStarted, nextStatement: null, style: "hat_blocks",
    hat: "cap" },
  { type: "zarbo_beep", message0: strings.beep, ...statement, colour: 210 },
  { type: "zarbo_led", message0: strings.led, ...statement, colour: 210,
    args0: [{ type: "field_dropdown", name: "STATE", options: [[strings.on, "ON"], [strings.off, "OFF"]] }] },
  { type: "zarbo_ping", message0: strings.ping, ...statement, colour: 210 },
  { type: "zarbo_sensor", message0: strings.sensor, output: "Number", colour: 210, inputsInline: true,
    args0: [numberInput("N"),
            { type: "field_dropdown", name: "MODE", options: sensorModes.map(([mode, words]) => [words, mode]) }] },
  { type: "zarbo_motor", message0: strings.motor, ...statement, colour: 20,
    args0: [{ type: "field_dropdown", name: "ACTION", options: motorActions.map(([call, words]) => [words, call]) }] },
  { type: "zarbo_power", message0: strings.motorPower, ...statement, colour: 20, inputsInline: true,
    args0: [numberInput("LEVEL")] },
  { type: "zarbo_talk", message0: strings.talk2Motor, ...statement, colour: 20, inputsInline: true,
    args0: [numberInput("VALUE")] },
  { type: "zarbo_wait", message0: strings.wait, ...statement, colour: 120, inputsInline: true,
    args0: [numberInput("MS")] },
  { type: "zarbo_forever", message0: strings.forever, previousStatement: null, colour: 120,
    args0: [{ type: "input_statement", name: "DO" }] },
  { type: "zarbo_print", message0: strings.print, ...statement, colour: 160, inputsInline: true,
    args0: [{ type: "input_value", name: "VALUE" }] },
]);

const number = (value) => ({ shadow: { type: "math_number", fields: { NUM: value } } });
const block = (type, inputs) => ({ kind: "block", type, ...(inputs ? { inputs } : {}) });

export const toolbox = {
  kind: "categoryToolbox",
  contents: [
    { kind: "category", name: strings.categoryBoard, colour: 210, contents: [
      block("zarbo_beep"), block("zarbo_led"), block("zarbo_ping"),
      block("zarbo_sensor", { N: number(1) })] },
    { kind: "category", name: strings.categoryMotor, colour: 20, contents: [
      block("zarbo_motor"), block("zarbo_power", { LEVEL: number(3) }), block("zarbo_talk", { VALUE: number(0) })] },
    { kind: "category", name: strings.categoryProgram, colour: 120, contents: [
      block("zarbo_start"), block("controls_repeat_ext", { TIMES: number(4) }), block("zarbo_forever"),
      block("controls_whileUntil"),
      block("controls_for", { FROM: number(1), TO: number(8), BY: number(1) }),
      block("zarbo_wait", { MS: number(500) }), block("zarbo_print", { VALUE: number(0) })] },
    { kind: "category", name: strings.categoryLogic, colour: 210, contents: [
      block("controls_if"), { kind: "block", type: "controls_if", extraState: { hasElse: true } },
      block("logic_compare"), block("logic_operation"), block("logic_negate"), block("logic_boolean")] },
    { kind: "category", name: strings.categoryMath, colour: 230, contents: [
      block("math_number"), block("math_arithmetic", { A: number(1), B: number(1) }), block("text")] },
    { kind: "category", name: strings.categoryVariables, colour: 330, custom: "VARIABLE" },
  ],
};

// Python: the program runs as main(board) of the exported script.
const python = window.python.pythonGenerator;
// The exports' own names for the selections of the safe stop.
python.addReservedWords("selections,talk_to_motor,safe_stop");
const pythonOrder = window.python.Order;
const pyValue = (b, name) => python.valueToCode(b, name, pythonOrder.NONE) || "0";
Object.assign(python.forBlock, {
  zarbo_start: () => "",
  zarbo_beep: () => "board.beep()\n",
  zarbo_led: (b) => (b.getFieldValue("STATE") === "ON" ? "board.led_on()\n" : "board.led_off()\n"),
  zarbo_ping: () => "board.ping()\n",
  zarbo_sensor: (b) => {
    const call = sensorModes.find(([mode]) => mode === b.getFieldValue("MODE"))[2];
    return ["board." + call + "(" + pyValue(b, "N") + ")", pythonOrder.FUNCTION_CALL];
  },
  zarbo_motor: (b) => "board." + motorActions.find(([call]) => call === b.getFieldValue("ACTION"))[2] + "()\n",
  zarbo_power: (b) => "board.set_motor_power(" + pyValue(b, "LEVEL") + ")\n",
  zarbo_talk: (b) => "talk_to_motor(board, " + pyValue(b, "VALUE") + ")\n",
  zarbo_wait: (b) => "time.sleep(" + pyValue(b, "MS") + " / 1000)\n",
  zarbo_forever: (b) => "while True:\n" + (python.statementToCode(b, "DO") || python.PASS),
  zarbo_print: (b) => "print(" + pyValue(b, "VALUE") + ")\n",
});

// JavaScript: the program is the body of an async function of `board`, a
// ZarboLinkClient or ZarboLinkSerial.
const js = window.javascript.javascriptGenerator;
js.addReservedWords("selections,talk2Motor");
const jsOrder = window.javascript.Order;
const jsValue = (b, name) => js.valueToCode(b, name, jsOrder.NONE) || "0";
Object.assign(js.forBlock, {
  zarbo_start: () => "",
  zarbo_beep: () => "await board.beep();\n",
  zarbo_led: (b) => (b.getFieldValue("STATE") === "ON" ? "await board.ledOn();\n" : "await board.ledOff();\n"),
  zarbo_ping: () => "await board.ping();\n",
  zarbo_sensor: (b) => ["(await board.sensor(" + jsValue(b, "N") + ", \"" + b.getFieldValue("MODE") + "\"))",
                        jsOrder.FUNCTION_CALL],
  zarbo_motor: (b) => "await board." + b.getFieldValue("ACTION") + "();\n",
  zarbo_power: (b) => "await board.setMotorPower(" + jsValue(b, "LEVEL") + ");\n",
  zarbo_talk: (b) => "await talk2Motor(" + jsValue(b, "VALUE") + ");\n",
  zarbo_wait: (b) => "await new Promise((resolve) => setTimeout(resolve, " + jsValue(b, "MS") + "));\n",
  zarbo_forever: (b) => "while (true) {\n" + js.statementToCode(b, "DO") + "}\n",
  zarbo_print: (b) => "console.log(" + jsValue(b, "VALUE") + ");\n",
});

// The code of the program under `start` alone (blocks lying loose on the
// workspace do not run, so they are not exported either), with the
// generator's definitions (variables, helpers) first.
function programCode(generator, start) {
  generator.init(start.workspace);
  const code = generator.blockToCode(start);
  return generator.finish(typeof code === "string" ? code : code[0]);
}

const indent = (code, by) => code.replace(/^(?=.)/gm, by);

// A script doing the program's calls in the same order through the zarbolink
// package; like the page, it turns the motor off however the program ends.
export function toPython(start) {
  const body = programCode(python, start).trim() || "pass";
  return `#!/usr/bin/env python3
"""Made with the ZarboLink block editor.

    python3 program.py --port 3 [--lib LIBRARY]
"""

import argparse
import sys
import time

import zarbolink

selections = []  # every talk2Motor value sent, in the order of first use


def talk_to_motor(board, value):
    if value not in selections:
        selections.append(value)
    board.talk_to_motor(value)


def safe_stop(board):
    """Turns off every motor selection used (select it, motor off); one motor-off when none was."""
    for value in selections or [None]:
        for call in [board.motor_off] if value is None else [lambda: board.talk_to_motor(value), board.motor_off]:
            try:
                call()
            except zarbolink.ZarboLinkError:
                pass


def main(board):
${indent(body, "    ")}


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=1, help="COM port number, 1 to 9")
    parser.add_argument("--lib", help="path of the ZarboLink library (default: the installed one)")
    options = parser.parse_args()
    try:
        with zarbolink.Board(port=options.port, library=options.lib) as board:
            try:
                main(board)
            finally:
                safe_stop(board)
    except zarbolink.ZarboLinkError as error:
        sys.exit(str(error))
    except KeyboardInterrupt:
        sys.exit(1)
`;
}

// An ES module whose run(board) does the program's calls through the client.
export function toJavaScript(start) {
  const body = programCode(js, start).trim();
  return `// Made with the ZarboLink block editor. board is a ZarboLinkClient
// (zarbolink.js, over the bridge) or a ZarboLinkSerial (zarbolink-serial.js).
export async function run(board) {
  const selections = []; // every talk2Motor value sent, in the order of first use
  const talk2Motor = (value) => {
    if (!selections.includes(value)) selections.push(value);
    return board.talk2Motor(value);
  };
  try {
${indent(body, "    ")}
  } finally {
    // Every selection used, turned off; one motor-off when none was.
    for (const value of selections) {
      await board.talk2Motor(value).catch(() => {});
      await board.motorOff().catch(() => {});
    }
    if (selections.length === 0) await board.motorOff().catch(() => {});
  }
}
`;
}
