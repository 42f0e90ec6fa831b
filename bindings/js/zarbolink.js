// SPDX-License-Identifier: MIT
// zarbolink.js: the JavaScript client of the board, as an ES module. It
// speaks the bridge's JSON-RPC 2.0 over a transport: the WebSocket of
// `zarbolink serve`, or (zarbolink-serial.js) the library itself in the page,
// compiled to WebAssembly with the bridge's own request handling, over Web
// Serial. Either way the same calls get the same results and errors.
//
//   import { ZarboLinkClient } from "./zarbolink.js";
//   const board = await ZarboLinkClient.connect("ws://127.0.0.1:8650/rpc");
//   // Node before 22 has no WebSocket of its own: pass one, such as the ws package's.
//   //   import WebSocket from "ws";
//   //   const board = await ZarboLinkClient.connect(url, { WebSocket });
//   await board.open(1);
//   board.addEventListener("sensors", (event) => console.log(event.detail.values));
//   await board.subscribe([1, 2, 3], 100);
//
// Every call returns a promise of its result; a failure rejects it with a
// ZarboLinkError carrying the code and words of the reply (a bad argument
// -32602, a library error its own code); once the transport has ended, calls
// still waiting and every later call reject with code 0. Events: "sensors"
// (detail {t, values}), "status" (detail {state, port, error}), "close".
// Only what browsers and Node both have is used (EventTarget, Event).

export class ZarboLinkError extends Error {
  constructor(code, message) {
    super(message);
    this.name = "ZarboLinkError";
    this.code = code;
  }
}

// A notification as an event: its params are the detail. Not CustomEvent,
// which Node has only from 19.
export class ZarboLinkEvent extends Event {
  constructor(type, detail) {
    super(type);
    this.detail = detail;
  }
}

// The rejection of a call that the ended transport can no longer answer.
function closedError() {
  return new ZarboLinkError(0, "the connection to the server is closed");
}

// A transport carries JSON-RPC texts: `open` says whether it still does,
// send(text) sends one, end() ends it; it calls onMessage(text) for every
// text received and onClose() once, when it has ended.
class WebSocketTransport {
  constructor(socket) {
    this.socket = socket;
    this.onMessage = () => {};
    this.onClose = () => {};
    socket.addEventListener("message", (event) => this.onMessage(event.data));
    socket.addEventListener("close", () => this.onClose());
  }

  // The socket's own constant: a WebSocket passed in need not be the global one.
  get open() { return this.socket.readyState === this.socket.OPEN; }
  send(text) { this.socket.send(text); }
  end() { this.socket.close(); }
}

export class ZarboLinkClient extends EventTarget {
  // Opens a WebSocket to the bridge's /rpc; resolves once it is open. The
  // WebSocket class is options.WebSocket, or else the global one; with
  // neither (Node before 22), it rejects saying so.
  static connect(url, { WebSocket = globalThis.WebSocket } = {}) {
    return new Promise((resolve, reject) => {
      if (typeof WebSocket !== "function") {
        reject(new ZarboLinkError(0, "no WebSocket to reach " + url + " with: on Node before 22, pass one, " +
                                     "as in connect(url, { WebSocket }) with WebSocket from the ws package"));
        return;
      }
      const socket = new WebSocket(url);
      socket.addEventListener("open", () => resolve(new ZarboLinkClient(new WebSocketTransport(socket))),
                              { once: true });
      socket.addEventListener("error", () => reject(new ZarboLinkError(0, "cannot connect to " + url)), { once: true });
    });
  }

  // Speaks over `transport`; ZarboLinkClient.connect and ZarboLinkSerial.open make one.
  constructor(transport) {
    super();
    this.transport = transport;
    this.nextId = 1;
    this.pending = new Map();
    transport.onMessage = (text) => this.receive(JSON.parse(text));
    transport.onClose = () => {
      for (const { reject } of this.pending.values()) reject(closedError());
      this.pending.clear();
      this.dispatchEvent(new Event("close"));
    };
  }

  // Dispatches a notification as an event, or settles the call it answers.
  receive(message) {
    if (message.id === undefined) {
      this.dispatchEvent(new ZarboLinkEvent(message.method, message.params));
      return;
    }
    const call = this.pending.get(message.id);
    if (!call) return;
    this.pending.delete(message.id);
    if (message.error) call.reject(new ZarboLinkError(message.error.code, message.error.message));
    else call.resolve(message.result);
  }

  // Sends one JSON-RPC request; resolves with its result. A transport that
  // has ended drops what is sent, so the call is refused at once.
  call(method, params) {
    if (!this.transport.open) return Promise.reject(closedError());
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      const request = { jsonrpc: "2.0", id, method };
      if (params !== undefined) request.params = params;
      this.transport.send(JSON.stringify(request));
    });
  }

  open(port) { return this.call("open", { port }); }
  close() { return this.call("close"); }
  status() { return this.call("status"); }
  ping() { return this.call("ping"); }
  beep() { return this.call("beep"); }
  ledOn() { return this.call("ledOn"); }
  ledOff() { return this.call("ledOff"); }
  sensor(n, mode = "value") { return this.call("sensor", { n, mode }); }
  motorOn() { return this.call("motorOn"); }
  motorOff() { return this.call("motorOff"); }
  motorRd() { return this.call("motorRd"); }
  motorThisway() { return this.call("motorThisway"); }
  motorThatway() { return this.call("motorThatway"); }
  motorCoast() { return this.call("motorCoast"); }
  setMotorPower(level) { return this.call("setMotorPower", { level }); }
  talk2Motor(value) { return this.call("talk2Motor", { value }); }
  subscribe(sensors, intervalMs) { return this.call("subscribe", { sensors, interval_ms: intervalMs }); }
  unsubscribe() { return this.call("unsubscribe"); }
  // Has the motor turned off when this client's connection ends, however it
  // ends, unless another connection set the motor since.
  motorOffOnClose() { return this.call("motorOffOnClose"); }
  // Ends the transport (over the bridge the board's port stays as it is).
  disconnect() { this.transport.end(); }
}
