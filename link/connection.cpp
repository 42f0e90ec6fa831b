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

void require(int32_t serialResult, int32_t code) {
    if (serialResult != 0) throw errorHandler(code);
}

}  // namespace

int32_t boardDriver::connect(int32_t portNumber) {
    // One character for the number, as the board's hosts have always done:
    // numbers other than 0-9 (mod 256) give a name that names no device.
    // Unsigned, so that numbers near the top of the range wrap instead of overflowing.
    const auto digit = static_cast<uint8_t>(48u + static_cast<uint32_t>(portNumber));
    const char deviceName[5] = {'C', 'O', 'M', static_cast<char>(digit), '\0'};
    require(serialPort.Open(deviceName, queueSize, queueSize), errorCodes::openFailed);
    require(serialPort.Setup(baudRate, dataBits, noParity, oneStopBit), errorCodes::lineSettingsFailed);
    require(serialPort.SetupHandshaking(noHandshaking), errorCodes::handshakingFailed);
    require(serialPort.SetupReadTimeouts(nonBlockingReads), errorCodes::readTimeoutsFailed);
    require(serialPort.SetMask(CSerial::receivedCharacterEvent), errorCodes::eventMaskFailed);
    return 1;
}

int32_t boardDriver::close() { return serialPort.Close(); }
