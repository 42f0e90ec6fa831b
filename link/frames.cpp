// SPDX-License-Identifier: MIT
// The frame routines: write a command frame, then read the reply one byte at
// a time with bounded waits and bounded searches, so every exchange ends.
#include "frames.h"

#include "../interface/boardDriver.h"
#include "../interface/errors.h"
#include "serialPort.h"

uint8_t commandFrame[4] = {0x54, 0xFE, 0x00, 0x00};

namespace {

constexpr uint8_t headerFirst = 0x55;
constexpr uint8_t headerSecond = 0xFF;
constexpr uint32_t waitMilliseconds = 100;
constexpr int waitCycles = 4;
constexpr int headerPasses = 257;
constexpr int awaitedByteTries = 11;

// True when a byte was waiting and has been taken.
bool readOnce(uint8_t& byte) {
    uint32_t count = 0;
    if (serialPort.Read(&byte, 1, &count) != 0) throw errorHandler(errorCodes::readFailed);
    return count > 0;
}

}  // namespace

void boardDriver::sendCommand(const uint8_t* frame, int32_t length) {
    if (serialPort.Write(frame, static_cast<uint32_t>(length)) != 0) throw errorHandler(errorCodes::writeFailed);
}

uint8_t boardDriver::readByte() {
    uint8_t byte = 0;
    if (readOnce(byte)) return byte;
    // A wait may report an event without a byte to read; that is retried a
    // few times, a silent line fails at the first timeout.
    for (int cycle = 0; cycle < waitCycles; ++cycle) {
        if (serialPort.WaitEvent(waitMilliseconds) != 0) throw errorHandler(errorCodes::noReply);
        if (readOnce(byte)) return byte;
    }
    throw errorHandler(errorCodes::noByteAfterEvent);
}

void boardDriver::readHeader() {
    // A pass that starts with 0x55 always consumes two bytes.
    for (int pass = 0; pass < headerPasses; ++pass) {
        if (readByte() == headerFirst && readByte() == headerSecond) return;
    }
    throw errorHandler(errorCodes::noHeader);
}

void boardDriver::waitForByte(uint8_t expected) {
    for (int tries = 0; tries < awaitedByteTries; ++tries) {
        if (readByte() == expected) return;
    }
    throw errorHandler(errorCodes::noAcknowledge);
}
