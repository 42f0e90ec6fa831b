// SPDX-License-Identifier: MIT
// The JavaScript half of the Web Serial backend (CSerial.cpp): the port the
// page gave, its reader and writer, and the bytes received and not yet read.
// Every function returns 0 or an error code numbered as on Windows.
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
    writer: null,      // kept for the writable stream's life
    stopping: false,   // close has begun
    // The bytes received and not yet read, in a ring of the size the library
    // asks for as its input queue: a device that streams faster than the
    // library reads loses what does not fit, as a driver's full queue does.
    ring: new Uint8Array(0),
    head: 0,           // the next byte to read
    count: 0,
    lost: 0,           // the error that ended reading, once the port is gone
    wake: null,        // resolves the wait under way
  };

  // A timer for one deadline at a time: the write's limit, or the wait's
  // timeout. Setting and clearing a browser timer for every write and every
  // wait costs more than a ping on a fast port, so a timer that was set stays
  // set: when it fires before the deadline now pending it is set again for the
  // rest, and with none pending it lapses.
  function alarm() {
    let timer = null;
    let firesAt = 0;
    let deadline = 0;
    let action = null;
    const arm = (ms) => {
      firesAt = performance.now() + ms;
      timer = setTimeout(ring, ms);
    };
    function ring() {
      timer = null;
      if (!action) return;
      const left = deadline - performance.now();
      if (left > 0) return arm(left);
      const run = action;
      action = null;
      run();
    }
    return {
      // Runs callback in ms unless cleared before; replaces one still pending.
      set(ms, callback) {
        deadline = performance.now() + ms;
        action = callback;
        if (timer !== null && firesAt > deadline) {
          clearTimeout(timer);
          timer = null;
        }
        if (timer === null) arm(ms);
      },
      clear() { action = null; },
    };
  }
  const waitAlarm = alarm();
  const writeAlarm = alarm();

  function codeFor(error) {
    if (error && error.name === "InvalidStateError") return busy;
    if (error && error.name === "NetworkError") return accessDenied;
    return genFailure;
  }

  // Ends the wait under way with code.
  function endWait(code) {
    const resolve = state.wake;
    state.wake = null;
    waitAlarm.clear();
    resolve(code);
  }

  function wakeWaiter() {
    if (state.wake) endWait(state.count > 0 ? 0 : state.lost);
  }

  function waitTimedOut() {
    if (state.wake) endWait(timedOut);
  }

  // Keeps what fits of chunk after the bytes already waiting; drops the rest.
  function receive(chunk) {
    const ring = state.ring;
    const kept = Math.min(chunk.length, ring.length - state.count);
    const tail = (state.head + state.count) % ring.length;
    const first = Math.min(kept, ring.length - tail);
    // Mostly the whole chunk fits before the ring's end: one copy, no views.
    if (first === chunk.length) {
      ring.set(chunk, tail);
    } else {
      ring.set(chunk.subarray(0, first), tail);
      ring.set(chunk.subarray(first, kept), 0);
    }
    state.count += kept;
  }

  // The writer of the port's writable stream, taken once and kept: taking one
  // per write costs more than the write. Null when the port has no stream.
  function writerFor() {
    if (!state.writer && state.port.writable) state.writer = state.port.writable.getWriter();
    return state.writer;
  }

  // After an error or an abort the port hands out a new writable stream.
  function dropWriter(writer) {
    if (state.writer !== writer) return;
    writer.releaseLock();
    state.writer = null;
  }

  // The port refuses to close while its streams are locked.
  async function closePort() {
    if (state.writer) dropWriter(state.writer);
    await state.port.close();
  }

  // Moves arriving bytes into the ring until close or the device is lost. A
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
          receive(value);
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
      state.ring = new Uint8Array(bufferSize);
      state.head = 0;
      state.count = 0;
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
        await closePort();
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
      if (state.count > 0) return Promise.resolve(0);
      if (state.lost) return Promise.resolve(state.lost);
      return new Promise((resolve) => {
        state.wake = resolve;
        waitAlarm.set(timeoutMs, waitTimedOut);
      });
    },

    // Resolves once the browser has handed the bytes to the system; a write
    // that takes longer than limitMs (CSerial::writeTimeLimitMs) is abandoned
    // and its rest discarded, so that it cannot go out later ahead of the next
    // frame.
    write(bytes, limitMs) {
      if (state.lost) return Promise.resolve(state.lost);
      const writer = writerFor();
      if (!writer) return Promise.resolve(notConnected);
      return new Promise((resolve) => {
        let settled = false;
        writeAlarm.set(limitMs, () => {
          settled = true;
          writer.abort().catch(() => {}).then(() => {
            dropWriter(writer);
            resolve(timedOut);
          });
        });
        writer.write(bytes).then(() => {
          if (settled) return;
          writeAlarm.clear();
          resolve(0);
        }, () => {
          if (settled) return;
          writeAlarm.clear();
          dropWriter(writer);
          resolve(state.lost || genFailure);
        });
      });
    },

    // Takes the next received byte; -1 when none has arrived.
    read() {
      if (state.count === 0) return -1;
      const byte = state.ring[state.head];
      state.head = (state.head + 1) % state.ring.length;
      --state.count;
      return byte;
    },

    async close() {
      state.stopping = true;
      if (state.reader) await state.reader.cancel().catch(() => {});
      if (state.reading) await state.reading;
      await closePort().catch(() => {});
      state.reading = null;
      state.reader = null;
      state.count = 0;
      state.lost = 0;
    },
  };
})();
