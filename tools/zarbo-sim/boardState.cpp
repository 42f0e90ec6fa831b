// SPDX-License-Identifier: MIT
#include "boardState.h"

#include <cstdio>

namespace {

// Turns one received frame into a reply and one log line, updating the LED, beep, motor and
// selection state on the way. Whole command bytes are matched first; for the rest the top three
// bits choose the sensor, motor or power group, and bytes that fit none get silence. Only the
// sensor branch reads outside state, through the Sensors object that the caller owns.
std::string hex(uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

}  // namespace

BoardState::Answer BoardState::answer(const simboard::Frame& frame) {
    const uint8_t command = frame.at(2);
    const uint8_t group = command & 0xE0;
    // Bits 2 to 4 carry the number within a group: 0x25 is group 0x20, field 1, low bits 1, so
    // sensor 2's maximum.
    const uint8_t field = (command >> 2) & 0x07;
    const simboard::Reply proper = simboard::properReply(frame);
    switch (command) {
        case 0x00: return {proper, "ping"};
        case 0xC4: return {proper, "beep: beep number " + std::to_string(++beeps)};
        case 0xC0: ledOn = true; return {proper, "LED on"};
        case 0xC1: ledOn = false; return {proper, "LED off"};
        case 0x80: selection = frame.at(3); return {proper, "talk2Motor: motor selection " + hex(selection)};
        default: break;
    }
    if (group == 0x20) return sensorCommand(frame, command);
    // The limit keeps motorCommand's index inside its six names; 0x58, field 6, falls through to
    // silence.
    if (group == 0x40 && field <= 5) return motorCommand(frame, field);
    if (group == 0x60 && (command & 0x03) == 0) {
        power = field;
        return {proper, "power " + std::to_string(power) + ": " + motorStatus()};
    }
    return {simboard::silence(), "unknown command " + hex(command) + ": no answer"};
}

BoardState::Answer BoardState::sensorCommand(const simboard::Frame& frame, uint8_t command) {
    const int number = ((command >> 2) & 0x07) + 1;
    const uint8_t mode = command & 0x03;
    // Mode 3 has no entry in modeNames and is refused before anything is sampled, so the running
    // extremes stay put.
    if (mode > Sensors::minimum) return {simboard::silence(), "unknown sensor mode " + hex(command) + ": no answer"};
    const char* const modeNames[] = {"", " max", " min"};
    const uint16_t reading = sensors.read(number, static_cast<Sensors::Mode>(mode));
    return {simboard::properReply(frame, reading),
            "sensor " + std::to_string(number) + modeNames[mode] + ": " + std::to_string(reading)};
}

BoardState::Answer BoardState::motorCommand(const simboard::Frame& frame, uint8_t action) {
    const char* const names[] = {"on", "off", "reverse", "thisway", "thatway", "coast"};
    switch (action) {
        case 0: drive = "on"; break;
        case 1: drive = "off"; break;
        case 2: direction = direction == "thisway" ? "thatway" : "thisway"; break;
        case 3: direction = "thisway"; break;
        case 4: direction = "thatway"; break;
        case 5: drive = "coasting"; break;
    }
    return {simboard::properReply(frame), std::string("motor ") + names[action] + ": " + motorStatus()};
}

std::string BoardState::motorStatus() const {
    return "motor " + drive + ", " + direction + ", power " + std::to_string(power) + ", selection " + hex(selection);
}
