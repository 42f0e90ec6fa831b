// SPDX-License-Identifier: MIT
// Runs a program by walking its blocks, so nothing is ever evaluated as code:
// each board block makes one call through the client and waits for it, so the
// calls go one at a time; between two steps, and before every call or wait,
// the runner checks for Stop and, in a loop that makes no call, lets the
// page's events in.
import { strings, say } from "./blocks-strings.js";

const yieldEveryMs = 15;
// How long Stop lets a call under way finish: a bridge that stopped answering
// must not hold the page. Well above a silent board's 100 ms.
export const callGraceMs = 1000;

// Lets the page's events run before going on: a message comes back at once,
// where setTimeout would wait its 4 ms of nesting.
function pageTurn() {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

// Thrown through the program when Stop was asked for.
class Stopped extends Error {}

// A failed call or a refused argument, with the block it belongs to.
export class BlockError extends Error {
  constructor(block, message) {
    super(message);
    this.block = block;
  }
}

export class Runner {
  // board: a connected client; print(text) shows a value; step(block) is
  // told of each block before it runs.
  constructor(board, { print, step }) {
    this.board = board;
    this.print = print;
    this.step = step;
    this.stopping = false;
    this.wake = null;  // ends the wait running, when Stop comes
    this.giveUp = null;  // ends the call under way, when it outlasts Stop's grace
    this.variables = new Map();
    this.selections = [];  // every talk2Motor value sent, in the order of first use
    this.lastYield = performance.now();
  }

  // Asks the program to end before its next call, wait or step; a call under
  // way gets callGraceMs to finish, a wait ends at once.
  stop() {
    this.stopping = true;
    if (this.wake) this.wake();
    setTimeout(() => this.giveUp?.(), callGraceMs);
  }

  // Runs the statements under `start`; resolves "finished" or "stopped", or
  // rejects with the BlockError that ended it.
  async run(start) {
    try {
      await this.statements(start.getNextBlock());
      return "finished";
    } catch (error) {
      if (error instanceof Stopped) return "stopped";
      throw error;
    }
  }

  async statements(block) {
    for (; block; block = block.getNextBlock()) {
      if (!block.isEnabled()) continue;
      await this.checkpoint();
      this.step(block);
      await this.statement(block);
    }
  }

  // Where Stop takes effect, and where a busy loop lets the page run.
  async checkpoint() {
    if (this.stopping) throw new Stopped();
    if (performance.now() - this.lastYield > yieldEveryMs) {
      await pageTurn();
      this.lastYield = performance.now();
      if (this.stopping) throw new Stopped();
    }
  }

  // One board call for `block`, its failure put in the library's words; none
  // once Stop was asked for. A call that Stop found under way and that does
  // not end within callGraceMs is given up (its answer, if any, ignored).
  async call(block, method, ...args) {
    if (this.stopping) throw new Stopped();
    if (method === "talk2Motor" && !this.selections.includes(args[0])) this.selections.push(args[0]);
    try {
      return await new Promise((resolve, reject) => {
        this.giveUp = () => reject(new Stopped());
        this.board[method](...args).then(resolve, reject);
      });
    } catch (error) {
      if (error instanceof Stopped) throw error;
      throw new BlockError(block, error.message);
    } finally {
      this.giveUp = null;
    }
  }

  // value as a whole number of lo..hi (the client then checks the range
  // itself, in the library's words, when range is false).
  whole(block, value, what, lo, hi, range) {
    if (!Number.isInteger(value) || (range && (value < lo || value > hi)))
      throw new BlockError(block, say(strings.wholeNumber, what, lo, hi));
    return value;
  }

  async statement(block) {
    const v = (name, otherwise = 0) => this.value(block, name, otherwise);
    const body = (name) => this.statements(block.getInputTargetBlock(name));
    switch (block.type) {
      case "zarbo_beep": return this.call(block, "beep");
      case "zarbo_ping": return this.call(block, "ping");
      case "zarbo_led": return this.call(block, block.getFieldValue("STATE") === "ON" ? "ledOn" : "ledOff");
      case "zarbo_motor": return this.call(block, block.getFieldValue("ACTION"));
      case "zarbo_power":
        return this.call(block, "setMotorPower", this.whole(block, await v("LEVEL"), "motor power", 0, 7, false));
      case "zarbo_talk":
        return this.call(block, "talk2Motor", this.whole(block, await v("VALUE"), "talk2Motor", 0, 255, true));
      case "zarbo_wait": return this.wait(block, await v("MS"));
      case "zarbo_print": return this.print(String(await v("VALUE", "")));
      case "zarbo_forever":
        for (;;) {
          await body("DO");
          await this.checkpoint();
        }
      case "controls_repeat_ext": {
        const times = await v("TIMES");
        for (let count = 0; count < times; count++) {
          await body("DO");
          await this.checkpoint();
        }
        return;
      }
      case "controls_whileUntil": {
        const until = block.getFieldValue("MODE") === "UNTIL";
        while (Boolean(await v("BOOL", false)) !== until) {
          await body("DO");
          await this.checkpoint();
        }
        return;
      }
      case "controls_for": {
        const id = block.getFieldValue("VAR");
        const from = await v("FROM");
        const to = await v("TO");
        const step = Math.abs(await v("BY", 1));
        for (let i = from; from <= to ? i <= to : i >= to; i += from <= to ? step : -step) {
          this.variables.set(id, i);
          await body("DO");
          await this.checkpoint();
        }
        return;
      }
      case "controls_if":
        for (let i = 0; block.getInput("IF" + i); i++) {
          if (await v("IF" + i, false)) return body("DO" + i);
        }
        if (block.getInput("ELSE")) return body("ELSE");
        return;
      case "variables_set":
        this.variables.set(block.getFieldValue("VAR"), await v("VALUE"));
        return;
      case "math_change": {
        const id = block.getFieldValue("VAR");
        const now = this.variables.get(id);
        this.variables.set(id, (typeof now === "number" ? now : 0) + await v("DELTA"));
        return;
      }
      default:
        throw new BlockError(block, "unknown block " + block.type);
    }
  }

  // The value of the block in `input` of `block`, or `otherwise` when empty.
  async value(block, input, otherwise = 0) {
    const target = block.getInputTargetBlock(input);
    if (!target) return otherwise;
    const v = (name, fallback = 0) => this.value(target, name, fallback);
    switch (target.type) {
      case "math_number": return Number(target.getFieldValue("NUM"));
      case "text": return target.getFieldValue("TEXT");
      case "logic_boolean": return target.getFieldValue("BOOL") === "TRUE";
      case "variables_get": return this.variables.get(target.getFieldValue("VAR"));
      case "logic_negate": return !(await v("BOOL", true));
      case "logic_operation": {
        const a = await v("A", false);
        if (target.getFieldValue("OP") === "AND") return a && (await v("B", false));
        return a || (await v("B", false));
      }
      case "logic_compare": {
        const a = await v("A");
        const b = await v("B");
        return { EQ: a == b, NEQ: a != b, LT: a < b, LTE: a <= b, GT: a > b, GTE: a >= b }[target.getFieldValue("OP")];
      }
      case "math_arithmetic": {
        const a = await v("A");
        const b = await v("B");
        return { ADD: a + b, MINUS: a - b, MULTIPLY: a * b, DIVIDE: a / b, POWER: a ** b }[target.getFieldValue("OP")];
      }
      case "zarbo_sensor": {
        const n = this.whole(target, await v("N"), "sensor", 1, 8, false);
        await this.checkpoint();
        return this.call(target, "sensor", n, target.getFieldValue("MODE"));
      }
      default:
        throw new BlockError(target, "unknown block " + target.type);
    }
  }

  // Waits ms milliseconds; Stop, asked for before or during it, ends it at once.
  async wait(block, ms) {
    if (this.stopping) throw new Stopped();
    if (typeof ms !== "number" || !(ms >= 0 && ms <= 3600000)) throw new BlockError(block, strings.waitRange);
    await new Promise((resolve) => {
      const timer = setTimeout(resolve, ms);
      this.wake = () => {
        clearTimeout(timer);
        resolve();
      };
    });
    this.wake = null;
    if (this.stopping) throw new Stopped();
    this.lastYield = performance.now();
  }
}
