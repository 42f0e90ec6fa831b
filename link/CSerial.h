// SPDX-License-Identifier: MIT
// The serial port the board link runs over, and the contract every backend
// keeps. One backend per platform defines the methods and the opaque Port,
// chosen at link time: link/posix (termios), link/windows (Win32, overlapped),
// link/web (Web Serial from WebAssembly, its JavaScript half in webSerial.js)
// and tests/fake (the scripted port of the fault tests).
//
// Results. Every operation returns 0 on success or a non-zero error number.
// The core only tells 0 from the rest: each failing step becomes the library
// code of that step (connect's -101, -102, -103, -105, -106; a command's
// -104 for Write, -107 for WaitEvent, -108 for Read), so the number never
// reaches a host; it is for a debugger and the backend's own tests.
// All backends share invalidHandle (any operation but Open and Close on a
// closed port) and timedOut (a WaitEvent that saw nothing arrive). Beyond
// those each numbers its errors its own way:
//   posix    errno: EBUSY (open here or elsewhere, a live UUCP lock, flock,
//            TIOCEXCL), ENOENT (not COM1 to COM9), EINVAL (a setting it does
//            not offer), ENOTTY (not a terminal), ENOMEM, EIO (a hang-up seen
//            by a wait, a write that wrote nothing), ETIMEDOUT (a stuck
//            write), or what the failed call set. ENXIO is 6, as is
//            invalidHandle: nothing tells them apart, nothing needs to.
//   windows  Win32: GetLastError of the failed call (ERROR_GEN_FAILURE when
//            it is 0; ERROR_ACCESS_DENIED when another program has the
//            device), ERROR_BUSY (open here), ERROR_FILE_NOT_FOUND (not COM1
//            to COM9), ERROR_INVALID_PARAMETER (a setting it does not offer),
//            timedOut for a stuck write too.
//   web      Win32 numbers, from JavaScript, so a page reports what a Windows
//            host would: ERROR_FILE_NOT_FOUND (no port given to the module),
//            ERROR_ACCESS_DENIED (in use elsewhere), ERROR_BUSY,
//            ERROR_INVALID_PARAMETER, ERROR_DEVICE_NOT_CONNECTED (unplugged),
//            ERROR_GEN_FAILURE (anything else), timedOut.
//
// Calls. The core makes one call at a time, from any thread. After a failure
// it calls nothing more in that export, and the port stays open until Close.
// An operation returns with nothing of its own pending: no system operation,
// timer or promise it started outlives it, so that any next call, Close
// included, starts clean (the web backend keeps one browser timer for the
// write's limit and one for the wait's timeout across calls, as setting one
// per call costs more than a fast ping; once the call returns, its timer
// does nothing when it fires). Open and the exchange path (Write, WaitEvent,
// Read) allocate nothing on the heap: connect works when memory runs out,
// and an exchange costs no allocation.
#pragma once

#include <cstdint>

class CSerial {
public:
    // Values shared by all backends, numbered as on Windows.
    static constexpr uint32_t receivedCharacterEvent = 0x0001;  // EV_RXCHAR
    static constexpr int32_t invalidHandle = 6;                 // ERROR_INVALID_HANDLE
    static constexpr int32_t timedOut = 1460;                   // ERROR_TIMEOUT

    // The n of a device name "COMn" with n from 1 to 9, else 0. The one name
    // check of every backend: anything else names no device.
    static int portNumberOf(const char* deviceName) {
        const bool comAndDigit = deviceName[0] == 'C' && deviceName[1] == 'O' && deviceName[2] == 'M' &&
                                 deviceName[3] >= '1' && deviceName[3] <= '9' && deviceName[4] == '\0';
        return comAndDigit ? deviceName[3] - '0' : 0;
    }

    // How long one Write may take: the wire time of length bytes at 9600 baud
    // (10 bits a byte) rounded up to the millisecond, plus a second for a slow
    // adapter. Past it the write is stuck. The one limit of every backend.
    static constexpr uint32_t writeTimeLimitMs(uint32_t length) {
        return 1000 + static_cast<uint32_t>((static_cast<uint64_t>(length) * 10 * 1000 + 9599) / 9600);
    }

    CSerial() = default;
    ~CSerial() { Close(); }
    CSerial(const CSerial&) = delete;
    CSerial& operator=(const CSerial&) = delete;

    // Opens "COM1".."COM9" (portNumberOf) for this process alone, and no other
    // name. The queue sizes are a hint a backend may ignore. Fails while a
    // port is open (one per process, in static storage) and while another
    // program has the device; a failed Open leaves nothing open.
    int32_t Open(const char* deviceName, uint32_t inQueueSize, uint32_t outQueueSize);
    // Sets the line: the core asks for 9600 baud, 8 data bits, parity 0
    // (none, 1 odd, 2 even), stop bits 0 (one; 2 is two). Every byte value
    // must cross unchanged: nothing echoed, translated, dropped or replaced.
    // A backend may refuse other values.
    int32_t Setup(uint32_t baudRate, uint32_t dataBits, uint32_t parity, uint32_t stopBits);
    // 0 (the only value asked for; others may be refused): no flow control of
    // any kind, DTR and RTS inactive.
    int32_t SetupHandshaking(uint32_t handshake);
    // 0 (the only value asked for; others may be refused): Read returns at
    // once with whatever has arrived.
    int32_t SetupReadTimeouts(uint32_t readTimeouts);
    // The events WaitEvent waits for; receivedCharacterEvent is the one asked
    // for, and a backend may refuse any other.
    int32_t SetMask(uint32_t events);
    // Waits up to timeoutMs for a received character. 0 once one is waiting,
    // or may be: a backend may end a wait early without one (the core then
    // reads, finds nothing and waits again, at most four times). timedOut
    // when none came in time; another error when the device failed or hung
    // up, which must never look like an arrived byte. Nothing stays pending:
    // a wait the system still runs at the limit is cancelled and its end
    // awaited before WaitEvent returns.
    int32_t WaitEvent(uint32_t timeoutMs);
    // Returns 0 once the system has sent the whole buffer. A device that does
    // not take it within writeTimeLimitMs(length) fails the write with a
    // timeout error, and the unsent rest is discarded: it must never reach
    // the board later, glued to the next frame.
    int32_t Write(const void* data, uint32_t length);
    // Copies into buffer at most length of the bytes received and not yet
    // read, oldest first, and sets count to their number; returns at once,
    // count 0 when nothing is waiting (an empty queue is no error). A backend
    // may copy fewer than are waiting: the core asks for one byte a call, and
    // each backend here copies at most one.
    int32_t Read(void* buffer, uint32_t length, uint32_t* count);
    // Always 0; closing a closed port does nothing. Releases the device and
    // the storage for the next Open (posix also puts back the line settings
    // and modem lines it found).
    int32_t Close();

private:
    struct Port;
    Port* port = nullptr;
};
