// SPDX-License-Identifier: MIT
// zarbolink-serial.js: the ZarboLink library itself, compiled to WebAssembly,
// talking to the board over Web Serial, with nothing to install. It has the
// shape of the bridge's client (zarbolink.js), so a page switches by one line:
//
//   import { ZarboLinkSerial } from "./zarbolink-serial.js";
//   const port = await navigator.serial.requestPort();
//   const board = await ZarboLinkSerial.open(port);
//   await board.ping();        // 1
//   await board.sensor(3);     // a reading; sensor(n, "max"|"min") too
//   board.close();
//
// Every call returns a promise of the library's result; a failure rejects it
// with a ZarboLinkError carrying the library's code and words. Calls run one
// at a time, in the order they are made, as the library requires. Events:
// "sensors" (detail {t, values}), "status" (detail {state, port, error}),
// "close".
import createZarboLink from "./zarbolink-wasm.js";
import { ZarboLinkError } from "./zarbolink.js";

export { ZarboLinkError };

// Range errors of the arguments say nothing about the board's health.
const argumentErrors = new Set([-115, -210]);

export class ZarboLinkSerial extends EventTarget {
  // Loads the library, hands it the port and connects, applying the line
  // settings 9600 8N1 as the library does. Rejects with ZarboLinkError when
  // the port cannot be opened (-101 when another program or tab has it).
  static async open(port) {
    const library = await createZarboLink();
    library.webSerial.attach(port);
    const board = new ZarboLinkSerial(library, port);
    await board.call("connect", [ZarboLinkSerial.portNumber]);
    board.state = "open";
    return board;
  }

  constructor(library, port) {
    super();
    this.library = library;
    this.port = port;
    this.state = "closed";
    this.lastError = null;
    this.queue = Promise.resolve();
    this.subscription = null;
  }

  // Runs one export after every call made before it; resolves with its result.
  // The words of a failure are taken in the same turn: the library must not be
  // entered while another call waits inside it.
  call(name, args = []) {
    const run = this.queue.then(async () => {
      const result = await this.library.ccall(name, "number", args.map(() => "number"), args, { async: true });
      return { result, words: result < 0 ? this.words(result) : null };
    });
    this.queue = run.catch(() => {});
    return run.then(({ result, words }) => {
      if (name !== "connect" && name !== "close") this.record(result, words);
      if (result < 0) throw new ZarboLinkError(result, words);
      return result;
    });
  }

  // The library's words for an error code, as zarbolink_strerror gives them.
  words(code) {
    return this.library.UTF8ToString(this.library.ccall("zarbolinkWords", "number", ["number"], [code]));
  }

  // Keeps the state the bridge would report and announces its changes.
  record(result, words) {
    if (this.state === "closed" || argumentErrors.has(result)) return;
    const state = result < 0 ? "failing" : "open";
    const error = result < 0 ? { code: result, message: words } : null;
    const code = (status) => (status ? status.code : 0);
    if (state === this.state && code(error) === code(this.lastError)) return;
    this.state = state;
    this.lastError = error;
    this.dispatchEvent(new CustomEvent("status", { detail: this.statusDetail() }));
  }

  statusDetail() {
    return { state: this.state, port: this.state === "closed" ? null : ZarboLinkSerial.portNumber,
             error: this.lastError };
  }

  status() { return Promise.resolve(this.statusDetail()); }
  ping() { return this.call("ping"); }
  beep() { return this.call("beep"); }
  ledOn() { return this.call("ledOn"); }
  ledOff() { return this.call("ledOff"); }
  sensor(n, mode = "value") {
    const names = { value: "sensor", max: "sensorMax", min: "sensorMin" };
    if (!(mode in names)) return Promise.reject(new ZarboLinkError(-32602, "mode must be value, max or min"));
    return this.call(names[mode], [n]);
  }
  motorOn() { return this.call("motorOn"); }
  motorOff() { return this.call("motorOff"); }
  motorRd() { return this.call("motorRd"); }
  motorThisway() { return this.call("motorThisway"); }
  motorThatway() { return this.call("motorThatway"); }
  motorCoast() { return this.call("motorCoast"); }
  setMotorPower(level) { return this.call("setMotorPower", [level]); }
  talk2Motor(value) { return this.call("talk2Motor", [value]); }

  // Reads the sensors every intervalMs and sends a "sensors" event with all of
  // them; a failed reading sends none (the status tells why). Replaces an
  // earlier subscription.
  subscribe(sensors, intervalMs) {
    this.unsubscribe();
    const subscription = { timer: null };
    const sweep = async () => {
      const values = [];
      try {
        for (const n of sensors) values.push(await this.sensor(n));
        if (this.subscription === subscription)
          this.dispatchEvent(new CustomEvent("sensors", { detail: { t: Date.now(), values } }));
      } catch (error) {
        // reported through the status
      }
      if (this.subscription === subscription) subscription.timer = setTimeout(sweep, intervalMs);
    };
    this.subscription = subscription;
    subscription.timer = setTimeout(sweep, 0);
    return Promise.resolve({ sensors, interval_ms: intervalMs });
  }

  unsubscribe() {
    if (this.subscription) clearTimeout(this.subscription.timer);
    this.subscription = null;
    return Promise.resolve(true);
  }

  // Closes the library's connection and the port, after the calls before it.
  async close() {
    this.unsubscribe();
    const result = await this.call("close");
    this.state = "closed";
    this.lastError = null;
    this.dispatchEvent(new Event("close"));
    return result;
  }
}

// The library names its one port COM1; in the page that is the port given.
ZarboLinkSerial.portNumber = 1;
