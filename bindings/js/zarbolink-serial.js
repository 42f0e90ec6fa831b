// SPDX-License-Identifier: MIT
// zarbolink-serial.js: the board straight from the page over Web Serial,
// with nothing to install. The transport is the library itself compiled to
// WebAssembly (zarbolink-wasm.js) together with the bridge's own request
// handling, so the client is zarbolink.js's, with the bridge's calls,
// checks, errors and events; a page switches by one line:
//
//   import { ZarboLinkSerial } from "./zarbolink-serial.js";
//   const port = await navigator.serial.requestPort();
//   const board = await ZarboLinkSerial.open(port);
//   await board.ping();        // 1
//   await board.sensor(3);     // a reading; sensor(n, "max"|"min") too
//   board.close();
//
// Calls run one at a time, in the order they are made, as the library
// requires; subscribe's sweeps take their turn among them.
import createZarboLink from "./zarbolink-wasm.js";
import { ZarboLinkClient, ZarboLinkError } from "./zarbolink.js";

export { ZarboLinkError };

// The module as a transport. Everything enters it through one queue: a call
// waits inside the module (Asyncify) while the port answers, and entering it
// then, for anything, would leave that call unsettled for good.
class PageTransport {
  #module;
  #messageLimit;
  #queue = Promise.resolve();
  #timer = null;

  constructor(module) {
    this.#module = module;
    this.#messageLimit = module._zarbolinkMessageLimit();
    this.open = true;
    this.onMessage = () => {};
    this.onClose = () => {};
  }

  send(text) {
    this.#enter(() => this.#request(text));
  }

  // Closes the library's port after the calls already running, so that the
  // page or another tab can open it again; calls still queued are dropped.
  end() {
    if (!this.open) return;
    this.open = false;
    clearTimeout(this.#timer);
    this.#queue = this.#queue
      .then(() => this.#request('{"jsonrpc":"2.0","method":"close"}'))
      .then((out) => this.#deliver(out), () => {})
      .then(() => this.onClose());
  }

  // A text is copied onto the module's stack: of one longer than the
  // module takes, only as much goes in as shows that (a UTF-16 unit is at
  // least one byte of UTF-8), and the module refuses it.
  #request(text) {
    const taken = text.length > this.#messageLimit ? text.slice(0, this.#messageLimit + 1) : text;
    return this.#module.ccall("zarbolinkRequest", "string", ["string"], [taken], { async: true });
  }

  // Runs entry (a call into the module) after everything before it, hands
  // on what it sends back and sets the one timer of the next sweep.
  #enter(entry) {
    this.#queue = this.#queue.then(async () => {
      if (!this.open) return;
      try {
        this.#deliver(await entry());
        this.#arm();
      } catch (error) {
        // The module has aborted: no call can be answered any more (once
        // ended, the end's own turn reports the close).
        if (this.open) {
          this.open = false;
          clearTimeout(this.#timer);
          this.onClose();
        }
        throw error;
      }
    }).catch((error) => console.error("zarbolink-serial:", error));
  }

  #deliver(out) {
    for (const text of out.split("\n")) if (text) this.onMessage(text);
  }

  #arm() {
    clearTimeout(this.#timer);
    if (!this.open) return;  // a call that was running when the transport ended
    const wait = this.#module._zarbolinkNextSweep();
    if (wait < 0) return;
    this.#timer = setTimeout(() => this.#enter(
      () => this.#module.ccall("zarbolinkSweep", "string", [], [], { async: true })), wait);
  }
}

export class ZarboLinkSerial extends ZarboLinkClient {
  // Loads the library, hands it the port and opens it, applying the line
  // settings 9600 8N1 as the library does. Rejects with ZarboLinkError when
  // the port cannot be opened (-101 when another program or tab has it).
  static async open(port) {
    const module = await createZarboLink();
    module.webSerial.attach(port);
    const board = new ZarboLinkSerial(new PageTransport(module));
    try {
      await board.open(ZarboLinkSerial.portNumber);
    } catch (error) {
      board.disconnect();
      throw error;
    }
    return board;
  }

  // Closes the library's connection and the port, after the calls before
  // it, and ends the client ("close"); ZarboLinkSerial.open connects anew.
  async close() {
    try {
      return await super.close();
    } finally {
      this.disconnect();
    }
  }
}

// The library names its one port COM1; in the page that is the port given.
ZarboLinkSerial.portNumber = 1;
