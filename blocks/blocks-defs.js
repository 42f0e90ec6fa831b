// SPDX-License-Identifier: MIT
// The board's blocks and the editor's toolbox, and how each board block is
// written in Python (the zarbolink package) and in JavaScript (the client).
// Blockly, its blocks and both generators are the page's classic scripts.
import { strings, say } from "./blocks-strings.js";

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


// Why an export was refused, with the block it names.
export class ExportError extends Error {
  constructor(block, message) {
    super(message);
    this.block = block;
  }
}

// The kinds of block the editor offers: its toolbox's, their shadows', and
// the variable blocks Blockly's Variables category makes. A loaded file may
// hold any block Blockly knows; an export writes these alone.
const knownTypes = new Set([
  ...toolbox.contents.flatMap((category) => category.contents || []).flatMap((entry) =>
    [entry.type, ...Object.values(entry.inputs || {}).map((input) => input.shadow.type)]),
  "variables_get", "variables_set", "math_change",
]);

// Throws ExportError unless every block under `start` is of a known kind and
// each of its choices is one its dropdown offers: a crafted file's choice
// would otherwise reach the exported code.
function checkBlocks(start) {
  for (const block of start.getDescendants(false)) {
    if (!knownTypes.has(block.type)) throw new ExportError(block, say(strings.unknownKind, block.id, block.type));
    for (const field of block.inputList.flatMap((input) => input.fieldRow)) {
      if (!(field instanceof Blockly.FieldDropdown) || field instanceof Blockly.FieldVariable) continue;
      const value = field.getValue();
      if (!field.getOptions(false).some(([, option]) => option === value))
        throw new ExportError(block, say(strings.unknownChoice, block.id, JSON.stringify(value)));
    }
  }
}

// The row of `table` (rows of [value, ...], which the dropdown's choices are
// made of) for the choice in `field` of `block`, which checkBlocks has seen
// to be one of them: the row's own words go into the code.
const choice = (table, block, field) => table.find(([known]) => known === block.getFieldValue(field));

// The number in a math_number block: a finite one, or the export is refused
// (the field's text reaches the code only as a number written by String()).
function finiteNumber(block) {
  const text = block.getFieldValue("NUM");
  const value = Number(text);
  if (!Number.isFinite(value)) throw new ExportError(block, say(strings.notFinite, block.id, text));
  return value;
}

// Every line break of either language (Python ends a line at CR too, a
// JavaScript comment at U+2028 and U+2029), and the other controls, which
// would let a comment's text out of its comment.
const lineBreaks = /\r\n|[\n\v\f\r\x1c-\x1e\x85\u2028\u2029]/g;
const controls = /[\0-\x08\x0e-\x1f\x7f-\x9f]/g;

// Blockly's comments (a statement's own, wrapped, and those of the values
// plugged into it), each line of them under `prefix`, with every line break
// made \n first: Blockly splits only at \n.
function commentScrubber(generator, prefix) {
  const lines = (text) => generator.prefixLines(text.replace(lineBreaks, "\n").replace(controls, " "), prefix);
  return (block, code, thisOnly = false) => {
    let comments = "";
    if (!block.outputConnection || !block.outputConnection.targetConnection) {
      const own = block.getCommentText();
      const wrap = generator.COMMENT_WRAP - 3;
      if (own) comments += lines(Blockly.utils.string.wrap(own.replace(lineBreaks, "\n"), wrap) + "\n");
      for (const input of block.inputList) {
        const child = input.type === Blockly.inputs.inputTypes.VALUE && input.connection.targetBlock();
        const nested = child && generator.allNestedComments(child);
        if (nested) comments += lines(nested);
      }
    }
    const next = block.nextConnection && block.nextConnection.targetBlock();
    return comments + code + (thisOnly ? "" : generator.blockToCode(next));
  };
}

// A name as an identifier of either language: letters, digits and _ alone,
// each other character made _ (Blockly's own escapes through encodeURI,
// which throws at a lone surrogate); never empty, never starting with a digit.
function safeName(name) {
  const safe = String(name).replace(/[^A-Za-z0-9_]/gu, "_") || "unnamed";
  return /^[0-9]/.test(safe) ? "my_" + safe : safe;
}

// The escapes of a Python string literal that are not \xNN, \uNNNN or \UNNNNNNNN.
const pythonEscapes = { "\\": "\\\\", "\"": "\\\"", "\n": "\\n", "\r": "\\r", "\t": "\\t" };

// `text` as a Python string literal: printable characters as they are;
// quotes, backslashes, controls, separators, format characters and lone
// surrogates escaped, so that none can end the string or the line.
function pythonString(text) {
  return "\"" + text.replace(/[\\"\p{C}\p{Z}]/gu, (c) => {
    if (c === " ") return c;
    const code = c.codePointAt(0);
    const hex = (digits) => code.toString(16).padStart(digits, "0");
    return pythonEscapes[c] || (code < 0x100 ? "\\x" + hex(2) : code < 0x10000 ? "\\u" + hex(4) : "\\U" + hex(8));
  }) + "\"";
}

// `text` as a JavaScript string literal: JSON's escapes, and the two
// separators JSON leaves as they are, which older parsers take as line ends.
function javascriptString(text) {
  return JSON.stringify(text).replace(/[\u2028\u2029]/g, (c) => "\\u" + c.charCodeAt(0).toString(16));
}

// What both generators share: comments, names and strings written as above,
// numbers only as finite numbers, and the names the export's own code uses
// reserved, so that a variable of that name is renamed.
function harden(generator, { commentPrefix, quote, reserved, negative, atomic }) {
  generator.scrub_ = commentScrubber(generator, commentPrefix);
  generator.quote_ = quote;
  generator.addReservedWords(reserved.join(","));
  // init() resets the names it finds here, keeping their rule.
  generator.nameDB_ = new Blockly.Names(generator.RESERVED_WORDS_);
  generator.nameDB_.safeName = safeName;
  generator.forBlock.math_number = (block) => {
    const value = finiteNumber(block);
    return [String(value), value < 0 ? negative : atomic];
  };
}

// Python: the program runs as main(board, selections) of the exported script.
const python = window.python.pythonGenerator;
const pythonOrder = window.python.Order;
harden(python, {
  commentPrefix: "# ", quote: pythonString, negative: pythonOrder.UNARY_SIGN, atomic: pythonOrder.ATOMIC,
  reserved: ["argparse", "board", "error", "main", "options", "parser", "select", "selection", "selections", "sys",
             "time", "zarbolink"],
});
const pyValue = (b, name, order = pythonOrder.NONE) => python.valueToCode(b, name, order) || "0";
Object.assign(python.forBlock, {
  zarbo_start: () => "",
  zarbo_beep: () => "board.beep()\n",
  zarbo_led: (b) => (b.getFieldValue("STATE") === "ON" ? "board.led_on()\n" : "board.led_off()\n"),
  zarbo_ping: () => "board.ping()\n",
  zarbo_sensor: (b) => ["board." + choice(sensorModes, b, "MODE")[2] + "(" + pyValue(b, "N") + ")",
                        pythonOrder.FUNCTION_CALL],
  zarbo_motor: (b) => "board." + choice(motorActions, b, "ACTION")[2] + "()\n",
  zarbo_power: (b) => "board.set_motor_power(" + pyValue(b, "LEVEL") + ")\n",
  zarbo_talk: (b) => "board.talk_to_motor(select(selections, " + pyValue(b, "VALUE") + "))\n",
  // The milliseconds bind tighter than the division: (3000 - 2990) / 1000.
  zarbo_wait: (b) => "time.sleep(" + pyValue(b, "MS", pythonOrder.MULTIPLICATIVE) + " / 1000)\n",
  zarbo_forever: (b) => "while True:\n" + (python.statementToCode(b, "DO") || python.PASS),
  zarbo_print: (b) => "print(" + pyValue(b, "VALUE") + ")\n",
  // Counted as the page counts, up to the count: 2.5 times goes round 3 times.
  controls_repeat_ext: (b) => {
    python.definitions_.import_math = "import math";
    const count = python.nameDB_.getDistinctName("count", Blockly.Names.NameType.VARIABLE);
    const body = python.addLoopTrap(python.statementToCode(b, "DO"), b) || python.PASS;
    return "for " + count + " in range(math.ceil(" + pyValue(b, "TIMES") + ")):\n" + body;
  },
});

// JavaScript: the program is the body of an async function of `board`, a
// ZarboLinkClient or ZarboLinkSerial.
const js = window.javascript.javascriptGenerator;
const jsOrder = window.javascript.Order;
harden(js, {
  commentPrefix: "// ", quote: javascriptString, negative: jsOrder.UNARY_NEGATION, atomic: jsOrder.ATOMIC,
  reserved: ["board", "resolve", "run", "select", "selection", "selections"],
});
const jsValue = (b, name) => js.valueToCode(b, name, jsOrder.NONE) || "0";
Object.assign(js.forBlock, {
  zarbo_start: () => "",
  zarbo_beep: () => "await board.beep();\n",
  zarbo_led: (b) => (b.getFieldValue("STATE") === "ON" ? "await board.ledOn();\n" : "await board.ledOff();\n"),
  zarbo_ping: () => "await board.ping();\n",
  zarbo_sensor: (b) => ["(await board.sensor(" + jsValue(b, "N") + ", " +
                        javascriptString(choice(sensorModes, b, "MODE")[0]) + "))", jsOrder.FUNCTION_CALL],
  zarbo_motor: (b) => "await board." + choice(motorActions, b, "ACTION")[0] + "();\n",
  zarbo_power: (b) => "await board.setMotorPower(" + jsValue(b, "LEVEL") + ");\n",
  zarbo_talk: (b) => "await board.talk2Motor(select(selections, " + jsValue(b, "VALUE") + "));\n",
  zarbo_wait: (b) => "await new Promise((resolve) => setTimeout(resolve, " + jsValue(b, "MS") + "));\n",
  zarbo_forever: (b) => "while (true) {\n" + js.statementToCode(b, "DO") + "}\n",
  zarbo_print: (b) => "console.log(" + jsValue(b, "VALUE") + ");\n",
});

// The code of the program under `start` alone (blocks lying loose on the
// workspace do not run, so they are not exported either), with the
// generator's definitions (variables, helpers) first. Throws ExportError for
// a block it must not write.
function programCode(generator, start) {
  checkBlocks(start);
  generator.init(start.workspace);
  const code = generator.blockToCode(start);
  return generator.finish(typeof code === "string" ? code : code[0]);
}

// Each line of `code` but the empty ones behind `by`; lines end at \n alone.
const indent = (code, by) => code.split("\n").map((line) => (line ? by + line : line)).join("\n");

// The page's words for a talk2Motor value out of range.
const talkRange = say(strings.wholeNumber, "talk2Motor", 0, 255);

// A script doing the program's calls in the same order through the zarbolink
// package; like the page, it turns the motor off however the program ends:
// each motor selection the program sent, in order of first use, is selected
// again and turned off.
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


def main(board, selections):
${indent(body, "    ")}


def select(selections, value):
    """value as the talk2Motor selection it is, a whole number from 0 to 255 (ValueError otherwise),
    kept in selections, in order of first use, for the motor-off at the end."""
    if isinstance(value, bool) or not isinstance(value, (int, float)) or value % 1 or not 0 <= value <= 255:
        raise ValueError(${pythonString(talkRange)})
    value = int(value)
    if value not in selections:
        selections.append(value)
    return value


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=1, help="COM port number, 1 to 9")
    parser.add_argument("--lib", help="path of the ZarboLink library (default: the installed one)")
    options = parser.parse_args()
    try:
        with zarbolink.Board(port=options.port, library=options.lib) as board:
            selections = []
            try:
                main(board, selections)
            finally:
                for selection in selections or [None]:
                    try:
                        if selection is not None:
                            board.talk_to_motor(selection)
                        board.motor_off()
                    except zarbolink.ZarboLinkError:
                        pass
    except (zarbolink.ZarboLinkError, ValueError) as error:
        sys.exit(str(error))
    except KeyboardInterrupt:
        sys.exit(1)
`;
}

// An ES module whose run(board) does the program's calls through the client,
// ending as the Python script does.
export function toJavaScript(start) {
  const body = programCode(js, start).trim();
  return `// Made with the ZarboLink block editor. board is a ZarboLinkClient
// (zarbolink.js, over the bridge) or a ZarboLinkSerial (zarbolink-serial.js).
export async function run(board) {
  const selections = [];
  try {
${indent(body, "    ")}
  } finally {
    for (const selection of selections.length ? selections : [null]) {
      try {
        if (selection !== null) await board.talk2Motor(selection);
        await board.motorOff();
      } catch {
        // The board failed the call; the next selection still gets its motor-off.
      }
    }
  }
}

// value as the talk2Motor selection it is, a whole number from 0 to 255
// (an Error otherwise), kept in selections, in order of first use, for the
// motor-off at the end.
function select(selections, value) {
  if (!Number.isInteger(value) || value < 0 || value > 255) throw new Error(${javascriptString(talkRange)});
  if (!selections.includes(value)) selections.push(value);
  return value;
}
`;
}
