// SPDX-License-Identifier: MIT
// CSerial over a Web Serial port, for the WebAssembly build. The page hands
// the port to the module (webSerial.js keeps it, its reader and the bytes
// received); "COM1".."COM9" all name that one port. The waits are awaits in
// JavaScript, which Asyncify turns into the blocking calls the core expects.
#include "../CSerial.h"

#include <emscripten.h>

// JavaScript holds the port's state; this only marks the port open.
struct CSerial::Port {};

namespace {

// Error codes as the Windows backend numbers them, so that a page reports
// what a Windows host would.
enum : int32_t {
    fileNotFound = 2,       // ERROR_FILE_NOT_FOUND: no port given to the module
    busy = 170,             // ERROR_BUSY
    invalidParameter = 87,  // ERROR_INVALID_PARAMETER
};

// Each returns 0 or an error code; see webSerial.js for what they do.
EM_ASYNC_JS(int32_t, webSerialOpen, (uint32_t bufferSize), { return await Module.webSerial.open(bufferSize); });
EM_ASYNC_JS(int32_t, webSerialSetup, (uint32_t baudRate, uint32_t dataBits, uint32_t parity, uint32_t stopBits),
            { return await Module.webSerial.setup(baudRate, dataBits, parity, stopBits); });
EM_ASYNC_JS(int32_t, webSerialClearSignals, (), { return await Module.webSerial.clearSignals(); });
EM_JS(int32_t, webSerialStartReading, (), { return Module.webSerial.startReading(); });
EM_ASYNC_JS(int32_t, webSerialWait, (uint32_t timeoutMs), { return await Module.webSerial.wait(timeoutMs); });
EM_ASYNC_JS(int32_t, webSerialWrite, (const uint8_t* data, uint32_t length, uint32_t limitMs),
            { return await Module.webSerial.write(HEAPU8.slice(data, data + length), limitMs); });
// The next received byte, or -1 when none has arrived.
EM_JS(int32_t, webSerialNextByte, (), { return Module.webSerial.read(); });
EM_ASYNC_JS(void, webSerialClose, (), { await Module.webSerial.close(); });

}  // namespace

int32_t CSerial::Open(const char* deviceName, uint32_t inQueueSize, uint32_t) {
    if (port != nullptr) return busy;
    if (portNumberOf(deviceName) == 0) return fileNotFound;
    // In static storage, so that Open allocates nothing.
    static Port openPort;
    const int32_t error = webSerialOpen(inQueueSize);
    if (error == 0) port = &openPort;
    return error;
}

int32_t CSerial::Setup(uint32_t baudRate, uint32_t dataBits, uint32_t parity, uint32_t stopBits) {
    if (port == nullptr) return invalidHandle;
    return webSerialSetup(baudRate, dataBits, parity, stopBits);
}

int32_t CSerial::SetupHandshaking(uint32_t handshake) {
    if (port == nullptr) return invalidHandle;
    if (handshake != 0) return invalidParameter;
    return webSerialClearSignals();
}

int32_t CSerial::SetupReadTimeouts(uint32_t readTimeouts) {
    // Reads never wait here: read() takes what has arrived.
    if (port == nullptr) return invalidHandle;
    return readTimeouts == 0 ? 0 : invalidParameter;
}

int32_t CSerial::SetMask(uint32_t events) {
    if (port == nullptr) return invalidHandle;
    if (events != receivedCharacterEvent) return invalidParameter;
    return webSerialStartReading();
}

int32_t CSerial::WaitEvent(uint32_t timeoutMs) {
    if (port == nullptr) return invalidHandle;
    return webSerialWait(timeoutMs);
}

int32_t CSerial::Write(const void* data, uint32_t length) {
    if (port == nullptr) return invalidHandle;
    return webSerialWrite(static_cast<const uint8_t*>(data), length, writeTimeLimitMs(length));
}

int32_t CSerial::Read(void* buffer, uint32_t length, uint32_t* count) {
    *count = 0;
    if (port == nullptr) return invalidHandle;
    if (length == 0) return 0;
    const int32_t byte = webSerialNextByte();
    if (byte >= 0) {
        *static_cast<uint8_t*>(buffer) = static_cast<uint8_t>(byte);
        *count = 1;
    }
    return 0;
}

int32_t CSerial::Close() {
    if (port == nullptr) return 0;
    webSerialClose();
    port = nullptr;
    return 0;
}
