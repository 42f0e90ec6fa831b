// SPDX-License-Identifier: MIT
// A stand-in for the browser's Web Serial API (navigator.serial) whose one
// port relays its bytes over a loopback WebSocket, where the test's relay
// joins them to the simulator's pseudo-terminal. It keeps to the API's
// documented behaviour where a client could come to rely on it: open
// validates its options and refuses a second open; readable and writable
// exist only while the port is open; close refuses while a stream is locked;
// a write that fails or is aborted ends its writable stream, and writable then
// gives a new one; an abort discards the write under way; a lost device
// errors the readable stream with a NetworkError, leaves readable null and
// fires "disconnect" at the port and at navigator.serial.
// The relay takes binary messages as line bytes and text messages as JSON
// notes of the line settings and signals, which the test can check.
// For the tests, the port can also hold its writes as a device that takes no
// data does (holdWrites, releaseWrites), refuse them (refuseWrites), and
// receive bytes as if the device had sent them (deliver), and drop what the
// device sends, as a board that stops answering (mute); once recordWrites
// is called, written keeps every byte it sends on to the device.
function installWebSerialDouble(relayUrl, info = { usbVendorId: 0x0403, usbProductId: 0x6001 }) {
  const dom = (name, message) => new DOMException(message, name);

  class SerialPort extends EventTarget {
    constructor() {
      super();
      this.socket = null;
      this.readableStream = null;
      this.writableStream = null;
      this.controller = null;
      this.gone = false;  // unplugged: this port object can never open again
      this.held = null;   // while writes are held: the promise that lets them go
      this.release = null;
      this.refusing = false;
      this.muted = false;
      this.written = null;
      this.aborts = 0;    // writable streams aborted by the page
      this.onconnect = null;
      this.ondisconnect = null;
    }

    get readable() { return this.readableStream; }
    get writable() {
      if (!this.writableStream && this.socket) this.writableStream = this.newWritable();
      return this.writableStream;
    }
    getInfo() { return { ...info }; }

    async open(options) {
      if (!options || !Number.isInteger(options.baudRate) || options.baudRate <= 0)
        throw new TypeError("Failed to execute 'open' on 'SerialPort': Requested baud rate must be greater than zero.");
      const dataBits = options.dataBits ?? 8;
      const stopBits = options.stopBits ?? 1;
      const parity = options.parity ?? "none";
      const bufferSize = options.bufferSize ?? 255;
      const flowControl = options.flowControl ?? "none";
      if (![7, 8].includes(dataBits)) throw new TypeError("Requested number of data bits must be 7 or 8.");
      if (![1, 2].includes(stopBits)) throw new TypeError("Requested number of stop bits must be 1 or 2.");
      if (!["none", "even", "odd"].includes(parity)) throw new TypeError("Invalid parity.");
      if (!["none", "hardware"].includes(flowControl)) throw new TypeError("Invalid flow control.");
      if (!(bufferSize > 0 && bufferSize <= 16 * 1024 * 1024))
        throw new TypeError("Requested buffer size is out of range.");
      if (this.socket) throw dom("InvalidStateError", "The port is already open.");
      if (this.gone) throw dom("NetworkError", "Failed to open serial port.");
      const socket = new WebSocket(relayUrl);
      socket.binaryType = "arraybuffer";
      this.socket = socket;
      await new Promise((resolve, reject) => {
        socket.onopen = resolve;
        socket.onerror = () => {
          this.socket = null;
          reject(dom("NetworkError", "Failed to open serial port."));
        };
      });
      socket.send(JSON.stringify({ open: { baudRate: options.baudRate, dataBits, stopBits, parity, flowControl, bufferSize } }));
      this.readableStream = new ReadableStream({
        start: (controller) => { this.controller = controller; },
        cancel: () => { this.controller = null; },
      });
      socket.onmessage = (event) => {
        if (this.controller && !this.muted) this.controller.enqueue(new Uint8Array(event.data));
      };
      socket.onclose = () => this.lose();
    }

    newWritable() {
      const stream = new WritableStream({
        write: async (chunk, controller) => {
          const end = () => {
            if (this.writableStream === stream) this.writableStream = null;
          };
          if (this.held) {
            const aborted = new Promise((resolve) => controller.signal.addEventListener("abort", resolve));
            if (await Promise.race([this.held.then(() => false), aborted.then(() => true)])) {
              end();
              throw controller.signal.reason;  // the held bytes are discarded, never sent
            }
          }
          if (this.refusing || !this.socket || this.socket.readyState !== WebSocket.OPEN) {
            end();
            throw dom(this.refusing ? "UnknownError" : "NetworkError",
                      this.refusing ? "The write failed." : "The device has been lost.");
          }
          const bytes = new Uint8Array(chunk);
          if (this.written) this.written.push(...bytes);
          this.socket.send(bytes);
        },
        abort: () => {
          ++this.aborts;
          if (this.writableStream === stream) this.writableStream = null;
        },
      });
      return stream;
    }

    holdWrites() { this.held = new Promise((resolve) => { this.release = resolve; }); }
    releaseWrites() {
      if (this.release) this.release();
      this.held = null;
      this.release = null;
    }
    refuseWrites(refusing) { this.refusing = refusing; }
    mute(muted) { this.muted = muted; }
    recordWrites() { this.written = []; }
    deliver(bytes) {
      if (this.controller) this.controller.enqueue(new Uint8Array(bytes));
    }

    async setSignals(signals) {
      if (!this.socket) throw dom("InvalidStateError", "The port is closed.");
      this.socket.send(JSON.stringify({ signals }));
    }

    async close() {
      if (!this.socket) throw dom("InvalidStateError", "The port is already closed.");
      if ((this.readableStream && this.readableStream.locked) || (this.writableStream && this.writableStream.locked))
        throw new TypeError("Cannot cancel a locked stream");
      const socket = this.socket;
      this.socket = null;
      socket.onclose = null;
      socket.close();
      this.readableStream = null;
      this.writableStream = null;
      this.controller = null;
    }

    // The device is gone: what the browser does when a USB adapter is pulled.
    lose() {
      if (!this.socket) return;
      this.socket = null;
      this.gone = true;
      if (this.controller) this.controller.error(dom("NetworkError", "The device has been lost."));
      this.controller = null;
      this.readableStream = null;
      this.writableStream = null;
      const event = new Event("disconnect", { bubbles: true });
      this.dispatchEvent(event);
      if (this.ondisconnect) this.ondisconnect(event);
      navigator.serial.dispatchEvent(new Event("disconnect"));
    }
  }

  const port = new SerialPort();
  class Serial extends EventTarget {
    async requestPort() { return port; }
    async getPorts() { return [port]; }
  }
  Object.defineProperty(navigator, "serial", { value: new Serial(), configurable: true });
}
