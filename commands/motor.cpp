// SPDX-License-Identifier: MIT
// Motor control: every reply is the header alone; nothing after it is awaited.
#include "../interface/boardDriver.h"
#include "../interface/errors.h"
#include "../link/frames.h"

namespace {

constexpr uint8_t talkCommand = 0x80;
// Bits 4-2 are clear here so that setMotorPower can OR the level into them, giving 0x60 to 0x7C.
constexpr uint8_t powerGroup = 0x60;
// Motor actions 0-5 in bits 4-2 of the 0x40 group.
constexpr uint8_t motorOnCommand = 0x40;
constexpr uint8_t motorOffCommand = 0x44;
constexpr uint8_t motorRdCommand = 0x48;
constexpr uint8_t motorThiswayCommand = 0x4C;
constexpr uint8_t motorThatwayCommand = 0x50;
constexpr uint8_t motorCoastCommand = 0x54;

}  // namespace

// A failed send or a missing header raises errorHandler, so the callers reach their return 1 only
// once the header has arrived.
void boardDriver::motorCommand(uint8_t command) {
    commandFrame[frame::commandByte] = command;
    sendCommand(commandFrame, frame::shortLength);
    readHeader();
}

int32_t boardDriver::talk2Motor(int32_t parameter) {
    commandFrame[frame::commandByte] = talkCommand;
    // The cast keeps the low eight bits without a range check: 256 goes out as 0x00, -1 as 0xFF.
    commandFrame[frame::parameterByte] = static_cast<uint8_t>(parameter);
    sendCommand(commandFrame, frame::longLength);
    readHeader();
    return 1;
}

int32_t boardDriver::setMotorPower(int32_t powerLevel) {
    // Checked before shifting, since level 8 would give 0x60 | 0x20, the same byte as level 0. The
    // code is returned, not raised, and guarded() passes it on unchanged.
    if (powerLevel < 0 || powerLevel > 7) return -errorCodes::powerOutOfRange;
    // Level 3 becomes 0x60 | 0x0C = 0x6C.
    motorCommand(static_cast<uint8_t>(powerGroup | (powerLevel << 2)));
    return 1;
}

int32_t boardDriver::motorOn() {
    motorCommand(motorOnCommand);
    return 1;
}
int32_t boardDriver::motorOff() {
    motorCommand(motorOffCommand);
    return 1;
}
int32_t boardDriver::motorRd() {
    motorCommand(motorRdCommand);
    return 1;
}
int32_t boardDriver::motorThisway() {
    motorCommand(motorThiswayCommand);
    return 1;
}
int32_t boardDriver::motorThatway() {
    motorCommand(motorThatwayCommand);
    return 1;
}
int32_t boardDriver::motorCoast() {
    motorCommand(motorCoastCommand);
    return 1;
}
