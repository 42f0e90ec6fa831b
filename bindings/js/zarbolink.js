// SPDX-License-Identifier: MIT
// zarbolink.js: a client for `zarbolink serve`, as an ES module.
//
//   import { ZarboLinkClient } from "./zarbolink.js";
//   const board = await ZarboLinkClient.connect("ws://127.0.0.1:8650/rpc");
//   await board.open(1);
//   board.addEventListener("sensors", (event) => console.log(event.detail.values));
//   await board.subscribe([1, 2, 3], 100);
//
// Every call returns a promise of its result; a failure rejects it with a
// ZarboLinkError carrying the server's code and words; once the socket has
// closed, calls still waiting and every later call reject with code 0.
// Events: "sensors" (detail {t, values}), "status" (detail {state, port,
// error}), "close".

export class ZarboLinkError extends Error {
  constructor(code, message) {
    super(message);
    this.name = "ZarboLinkError";
    this.code = code;
  }
}

// The rejection of a call that the closed socket can no longer answer.
function closedError() {
  return new ZarboLinkError(0, "the connection to the server is closed");
}

export class ZarboLinkClient extends EventTarget {
  // Opens a WebSocket to the server's /rpc; resolves once it is open.
  static connect(url) {
    return new Promise((resolve, reject) => {
      const socket = new WebSocket(url);
      const client = new ZarboLinkClient(socket);
      socket.addEventListener("open", () => resolve(client), { once: true });
      socket.addEventListener("error", () => reject(new ZarboLinkError(0, "cannot connect to " + url)), { once: true });
    });
  }

  // Wraps an open WebSocket; ZarboLinkClient.connect makes one.
  constructor(socket) {
    super();
    this.socket = socket;
    this.nextId = 1;
    this.pending = new Map();
    socket.addEventListener("message", (event) => this.receive(JSON.parse(event.data)));
    socket.addEventListener("close", () => {
      for (const { reject } of this.pending.values()) reject(closedError());
      this.pending.clear();
      this.dispatchEvent(new Event("close"));
    });
  }

  // Dispatches a notification as an event, or settles the call it answers.
  receive(message) {
    if (message.id === undefined) {
      this.dispatchEvent(new CustomEvent(message.method, { detail: message.params }));
      return;
    }
    const call = this.pending.get(message.id);
    if (!call) return;
    this.pending.delete(message.id);
    if (message.error) call.reject(new ZarboLinkError(message.error.code, message.error.message));
    else call.resolve(message.result);
  }

  // Sends one JSON-RPC request; resolves with its result. A socket that is
  // closing or closed drops what is sent, so the call is refused at once.
  call(method, params) {
    if (this.socket.readyState !== WebSocket.OPEN) return Promise.reject(closedError());
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      const request = { jsonrpc: "2.0", id, method };
      if (params !== undefined) request.params = params;
      this.socket.send(JSON.stringify(request));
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
  // Ends the WebSocket (the board's port stays as it is).
  disconnect() { this.socket.close(); }
}
