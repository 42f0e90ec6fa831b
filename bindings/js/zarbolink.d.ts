// SPDX-License-Identifier: MIT
// Declarations of zarbolink.js. tests/serve/test_methods.py holds the methods
// of ZarboLinkClient to the bridge's list (rpc/methods.h) and their
// parameters to the client's own. They name only what both the DOM's lib and
// @types/node declare (EventTarget, Event, AbortSignal), so that a browser
// project and a Node-only one type-check alike.

/** A refused call: the reply's code (-32602 for a bad argument, the library's
 * code for a failure of the board, 0 once the transport has ended) and words. */
export declare class ZarboLinkError extends Error {
  constructor(code: number, message: string);
  readonly name: "ZarboLinkError";
  code: number;
}

/** Where the board stands, as the bridge or the page reports it. */
export interface BoardStatus {
  state: "closed" | "open" | "failing";
  /** The COM number last opened; null before any. */
  port: number | null;
  error: { code: number; message: string } | null;
}

/** One sweep of the subscribed sensors. */
export interface SensorSample {
  /** When it was read, in milliseconds since 1970. */
  t: number;
  /** The readings, in the order subscribed. */
  values: number[];
}

export interface Subscription {
  sensors: number[];
  interval_ms: number;
}

/** What carries the JSON-RPC texts; ZarboLinkClient.connect and
 * ZarboLinkSerial.open make one. */
export interface Transport {
  readonly open: boolean;
  send(text: string): void;
  end(): void;
  onMessage: (text: string) => void;
  onClose: () => void;
}

/** A notification of the bridge or the page: its params are the detail. */
export declare class ZarboLinkEvent<T = unknown> extends Event {
  constructor(type: string, detail: T);
  readonly detail: T;
}

export interface ZarboLinkEvents {
  sensors: ZarboLinkEvent<SensorSample>;
  status: ZarboLinkEvent<BoardStatus>;
  close: Event;
}

/** A listener as addEventListener takes it: a function or an object with handleEvent. */
export type ZarboLinkListener<E> = ((event: E) => void) | { handleEvent(event: E): void };

/** addEventListener's options, as browsers and Node both take them. */
export interface ZarboLinkListenerOptions {
  capture?: boolean;
  once?: boolean;
  passive?: boolean;
  signal?: AbortSignal;
}

/** What ZarboLinkClient.connect needs of a WebSocket class: the global one of a browser or of
 * Node 22 and later, or the ws package's default export on Node 18 and 20. */
export interface WebSocketClass {
  new (url: string): {
    readonly readyState: number;
    readonly OPEN: number;
    send(text: string): void;
    close(): void;
    addEventListener(type: "open" | "error" | "message" | "close", listener: (event: any) => void,
                     options?: { once?: boolean }): void;
  };
}

/** The board's methods; every call returns a promise of its result and
 * rejects with a ZarboLinkError. */
export declare class ZarboLinkClient extends EventTarget {
  /** Opens a WebSocket to the bridge's /rpc; resolves once it is open. The WebSocket class is
   * options.WebSocket, else the global one; with neither it rejects with a ZarboLinkError. */
  static connect(url: string, options?: { WebSocket?: WebSocketClass }): Promise<ZarboLinkClient>;
  constructor(transport: Transport);
  addEventListener<K extends keyof ZarboLinkEvents>(type: K, listener: ZarboLinkListener<ZarboLinkEvents[K]> | null,
                                                   options?: boolean | ZarboLinkListenerOptions): void;
  addEventListener(type: string, listener: ZarboLinkListener<Event> | null,
                   options?: boolean | ZarboLinkListenerOptions): void;
  removeEventListener<K extends keyof ZarboLinkEvents>(type: K,
                                                      listener: ZarboLinkListener<ZarboLinkEvents[K]> | null,
                                                      options?: boolean | { capture?: boolean }): void;
  removeEventListener(type: string, listener: ZarboLinkListener<Event> | null,
                      options?: boolean | { capture?: boolean }): void;
  /** Dispatches a notification as an event, or settles the call it answers. */
  receive(message: object): void;
  /** Sends one JSON-RPC request by name; resolves with its result. */
  call(method: string, params?: object | unknown[]): Promise<unknown>;
  /** Opens COM<port> (1 to 9); resolves with 1. */
  open(port: number): Promise<number>;
  close(): Promise<number>;
  status(): Promise<BoardStatus>;
  ping(): Promise<number>;
  beep(): Promise<number>;
  ledOn(): Promise<number>;
  ledOff(): Promise<number>;
  /** A reading 0 to 65535 of sensor n (1 to 8); its highest or lowest kept with "max" or "min". */
  sensor(n: number, mode?: "value" | "max" | "min"): Promise<number>;
  motorOn(): Promise<number>;
  motorOff(): Promise<number>;
  motorRd(): Promise<number>;
  motorThisway(): Promise<number>;
  motorThatway(): Promise<number>;
  motorCoast(): Promise<number>;
  /** Sets the motor's power, 0 to 7. */
  setMotorPower(level: number): Promise<number>;
  /** Sends the motor selection byte. */
  talk2Motor(value: number): Promise<number>;
  /** Reads sensors (1 to 8 different ones) every intervalMs (20 to 60000) as "sensors" events. */
  subscribe(sensors: number[], intervalMs: number): Promise<Subscription>;
  unsubscribe(): Promise<true>;
  /**
   * Has the motor turned off when this client's connection ends (closed, lost, or the page gone),
   * unless another connection's call set the motor since this one's last.
   */
  motorOffOnClose(): Promise<true>;
  /** Ends the transport (over the bridge the board's port stays as it is). */
  disconnect(): void;
}
