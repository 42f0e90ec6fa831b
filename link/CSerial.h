// SPDX-License-Identifier: MIT
// Serial port with the operations the board link needs. Every operation
// returns 0 on success or a platform error code. One backend per platform
// (link/posix, link/windows, link/web for WebAssembly over Web Serial)
// defines the methods and the opaque Port.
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

    CSerial() = default;
    ~CSerial() { Close(); }
    CSerial(const CSerial&) = delete;
    CSerial& operator=(const CSerial&) = delete;

    // Opens "COM1".."COM9" for exclusive use; refused while a device is open.
    int32_t Open(const char* deviceName, uint32_t inQueueSize, uint32_t outQueueSize);
    // Parity 0 is none, stop bits 0 is one stop bit.
    int32_t Setup(uint32_t baudRate, uint32_t dataBits, uint32_t parity, uint32_t stopBits);
    // 0: no flow control at all, DTR and RTS inactive.
    int32_t SetupHandshaking(uint32_t handshake);
    // 0: reads return at once with whatever has arrived.
    int32_t SetupReadTimeouts(uint32_t readTimeouts);
    int32_t SetMask(uint32_t events);
    // Waits up to timeoutMs for a received character; timedOut when none came.
    int32_t WaitEvent(uint32_t timeoutMs);
    // Returns 0 once the operating system has sent the whole buffer. A device
    // that does not take it within its wire time at 9600 baud plus a second
    // fails the write with a timeout error, and the unsent rest is discarded.
    int32_t Write(const void* data, uint32_t length);
    // Returns at once; count is 0 when nothing is waiting.
    int32_t Read(void* buffer, uint32_t length, uint32_t* count);
    // Always 0; closing a closed port does nothing.
    int32_t Close();

private:
    struct Port;
    Port* port = nullptr;
};
