// SPDX-License-Identifier: MIT
// Declarations of zarbolink-serial.js: the client over Web Serial.
import { ZarboLinkClient, ZarboLinkError } from "./zarbolink.js";

export { ZarboLinkError };

/** The port a page was given by navigator.serial.requestPort(). */
export interface SerialPortLike extends EventTarget {
  open(options: object): Promise<void>;
  close(): Promise<void>;
  readonly readable: ReadableStream<Uint8Array> | null;
  readonly writable: WritableStream<Uint8Array> | null;
}

export declare class ZarboLinkSerial extends ZarboLinkClient {
  /** Loads the library, hands it the port and opens it at 9600 8N1; rejects
   * with ZarboLinkError (-101 when another program or tab has the port). */
  static open(port: SerialPortLike): Promise<ZarboLinkSerial>;
  /** Closes the port and ends the client. */
  close(): Promise<number>;
  /** The COM number the page's one port answers to. */
  static portNumber: number;
}
