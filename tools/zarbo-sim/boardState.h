// SPDX-License-Identifier: MIT
// What the simulated board does on each command: the state a person can
// follow (LED, beeper, motor, sensors) and the reply a healthy board gives.
#pragma once

#include <cstdint>
#include <string>

#include "SimulatedBoard.h"
#include "sensors.h"

class BoardState {
public:
    explicit BoardState(Sensors& sensors) : sensors(sensors) {}

    struct Answer {
        simboard::Reply reply;
        std::string log;  // one line: the command and what it changed
    };
    Answer answer(const simboard::Frame& frame);

private:
    Answer sensorCommand(const simboard::Frame& frame, uint8_t command);
    Answer motorCommand(const simboard::Frame& frame, uint8_t action);
    std::string motorStatus() const;

    Sensors& sensors;
    bool ledOn = false;
    int beeps = 0;
    std::string drive = "off";
    std::string direction = "thisway";
    int power = 0;
    uint8_t selection = 0;
};
