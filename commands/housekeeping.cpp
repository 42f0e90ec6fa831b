// SPDX-License-Identifier: MIT
// ping, beep and the LED: acknowledged commands (header, then 0xAA).
#include "../interface/boardDriver.h"
#include "../link/frames.h"

namespace {

constexpr uint8_t pingCommand = 0x00;
constexpr uint8_t beepCommand = 0xC4;
constexpr uint8_t ledOnCommand = 0xC0;
constexpr uint8_t ledOffCommand = 0xC1;
constexpr uint8_t acknowledge = 0xAA;

}  // namespace

int32_t boardDriver::acknowledgedCommand(uint8_t command, int32_t length) {
    commandFrame[frame::commandByte] = command;
    if (length == frame::longLength) commandFrame[frame::parameterByte] = 0x00;
    sendCommand(commandFrame, length);
    readHeader();
    waitForByte(acknowledge);
    return 1;
}

// ping sends three bytes and leaves the parameter byte as it was.
int32_t boardDriver::ping() { return acknowledgedCommand(pingCommand, frame::shortLength); }
int32_t boardDriver::beep() { return acknowledgedCommand(beepCommand, frame::longLength); }
int32_t boardDriver::ledOn() { return acknowledgedCommand(ledOnCommand, frame::longLength); }
int32_t boardDriver::ledOff() { return acknowledgedCommand(ledOffCommand, frame::longLength); }
