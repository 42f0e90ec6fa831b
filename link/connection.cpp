// SPDX-License-Identifier: MIT
// connect opens and configures serialPort; close releases it. connect
// exchanges no bytes with the board and purges nothing.
#include "../interface/boardDriver.h"
#include "../interface/errors.h"
#include "serialPort.h"

namespace {

constexpr uint32_t queueSize = 2048;
constexpr uint32_t baudRate = 9600;
constexpr uint32_t dataBits = 8;
constexpr uint32_t noParity = 0;
constexpr uint32_t oneStopBit = 0;
constexpr uint32_t noHandshaking = 0;
constexpr uint32_t nonBlockingReads = 0;

}  // namespace

int32_t boardDriver::connect(int32_t portNumber) {
    // One character for the number, as the board's hosts have always done:
    // numbers other than 0-9 (mod 256) give a name that names no device.
    // Unsigned, so that numbers near the top of the range wrap instead of overflowing.
    const auto digit = static_cast<uint8_t>(48u + static_cast<uint32_t>(portNumber));
    const char deviceName[5] = {'C', 'O', 'M', static_cast<char>(digit), '\0'};
    // Each failure is returned, not raised: raising needs per-thread state
    // that the C++ runtime allocates on first use, and a C host's thread may
    // not get it when memory runs out.
    if (serialPort.Open(deviceName, queueSize, queueSize) != 0) return -errorCodes::openFailed;
    if (serialPort.Setup(baudRate, dataBits, noParity, oneStopBit) != 0) return -errorCodes::lineSettingsFailed;
    if (serialPort.SetupHandshaking(noHandshaking) != 0) return -errorCodes::handshakingFailed;
    if (serialPort.SetupReadTimeouts(nonBlockingReads) != 0) return -errorCodes::readTimeoutsFailed;
    if (serialPort.SetMask(CSerial::receivedCharacterEvent) != 0) return -errorCodes::eventMaskFailed;
    return 1;
}

int32_t boardDriver::close() { return serialPort.Close(); }
