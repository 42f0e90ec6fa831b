// SPDX-License-Identifier: MIT
// The JavaScript half of the Web Serial backend (CSerial.cpp): the port the
// page gave, its reader, and the bytes received and not yet read. Every
// function returns 0 or an error code numbered as on Windows.
Module.webSerial = (() => {
  const genFailure = 31;            // ERROR_GEN_FAILURE
  const accessDenied = 5;           // ERROR_ACCESS_DENIED: the port is in use elsewhere
  const busy = 170;                 // ERROR_BUSY: the port is already open
  const invalidParameter = 87;      // ERROR_INVALID_PARAMETER
  const notConnected = 1167;        // ERROR_DEVICE_NOT_CONNECTED: unplugged
  const timedOut = 1460;            // ERROR_TIMEOUT
  const parities = ["none", "odd", "even"];
  const stopBitsFor = { 0: 1, 2: 2 };

  const state = {
    port: null,        // set by the page before connect
    options: null,     // what the port is open with
    reader: null,
    reading: null,     // the read loop's promise
    stopping: false,   // close has begun
    received: [],
    lost: 0,           // the error that ended reading, once the port is gone
    wake: null,        // ends a wait when a byte arrives or the port is lost
  };

  function codeFor(error) {
    if (error && error.name === "InvalidStateError") return busy;
    if (error && error.name === "NetworkError") return accessDenied;
    return genFailure;
  }

  function wakeWaiter() {
    if (state.wake) state.wake();
  }

  // Moves arriving bytes into received until close or the device is lost. A
  // non-fatal error (a framing error, an overrun) replaces the readable stream
  // and reading goes on with the new one; a lost device leaves none.
  async function readLoop() {
    while (!state.stopping && state.port.readable) {
      const reader = state.port.readable.getReader();
      state.reader = reader;
      try {
        for (;;) {
          const { value, done } = await reader.read();
          if (done) break;
          for (const byte of value) state.received.push(byte);
          wakeWaiter();
        }
        break;
      } catch (error) {
        // the loop tells a replaced stream from a lost device
      } finally {
        reader.releaseLock();
      }
    }
    if (!state.stopping) state.lost = notConnected;
    wakeWaiter();
  }

  async function openWith(options) {
    try {
      await state.port.open(options);
      state.options = options;
      return 0;
    } catch (error) {
      return codeFor(error);
    }
  }

  return {
    // The page's port, for every connect that follows.
    attach(port) { state.port = port; },

    // The serial defaults, so that the settings that follow rarely reopen it.
    async open(bufferSize) {
      if (!state.port) return 2;  // ERROR_FILE_NOT_FOUND
      state.received = [];
      state.lost = 0;
      return openWith({ baudRate: 9600, dataBits: 8, parity: "none", stopBits: 1, flowControl: "none",
                        bufferSize });
    },

    async setup(baudRate, dataBits, parity, stopBits) {
      if (!(dataBits === 7 || dataBits === 8) || !(parity in parities) || !(stopBits in stopBitsFor))
        return invalidParameter;
      const options = Object.assign({}, state.options,
                                    { baudRate, dataBits, parity: parities[parity], stopBits: stopBitsFor[stopBits] });
      const same = Object.keys(options).every((key) => options[key] === state.options[key]);
      if (same) return 0;
      try {
        await state.port.close();
      } catch (error) {
        return codeFor(error);
      }
      return openWith(options);
    },

    async clearSignals() {
      try {
        await state.port.setSignals({ dataTerminalReady: false, requestToSend: false });
        return 0;
      } catch (error) {
        return codeFor(error);
      }
    },

    startReading() {
      if (state.reading) return 0;
      if (!state.port.readable) return notConnected;
      state.stopping = false;
      state.reading = readLoop();
      return 0;
    },

    wait(timeoutMs) {
      if (state.received.length > 0) return Promise.resolve(0);
      if (state.lost) return Promise.resolve(state.lost);
      return new Promise((resolve) => {
        const timer = setTimeout(() => {
          state.wake = null;
          resolve(timedOut);
        }, timeoutMs);
        state.wake = () => {
          clearTimeout(timer);
          state.wake = null;
          resolve(state.received.length > 0 ? 0 : state.lost);
        };
      });
    },

    // Resolves once the browser has handed the bytes to the system; a write
    // that takes longer than limitMs (CSerial::writeTimeLimitMs) is
    // abandoned, and its rest discarded.
    async write(bytes, limitMs) {
      if (state.lost) return state.lost;
      if (!state.port.writable) return notConnected;
      const writer = state.port.writable.getWriter();
      let timer;
      const late = new Promise((resolve) => { timer = setTimeout(() => resolve(timedOut), limitMs); });
      try {
        const result = await Promise.race([writer.write(bytes).then(() => 0, () => state.lost || genFailure), late]);
        if (result === timedOut) await writer.abort().catch(() => {});
        return result;
      } finally {
        clearTimeout(timer);
        writer.releaseLock();
      }
    },

    // Takes the next received byte; -1 when none has arrived.
    read() {
      return state.received.length > 0 ? state.received.shift() : -1;
    },

    async close() {
      state.stopping = true;
      if (state.reader) await state.reader.cancel().catch(() => {});
      if (state.reading) await state.reading;
      await state.port.close().catch(() => {});
      state.reading = null;
      state.reader = null;
      state.received = [];
      state.lost = 0;
    },
  };
})();
