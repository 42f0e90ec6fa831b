// SPDX-License-Identifier: MIT
// The operations behind the exports. The class holds no data: all state is
// process-wide (serialPort and commandFrame), so every operation is static.
#pragma once

#include <cstdint>

class boardDriver {
public:
    // Library lifetime and arithmetic that never touch the board.
    static int32_t version();
    static int32_t doAdd(int32_t first, int32_t second);

    // Serial connection.
    static int32_t connect(int32_t portNumber);
    static int32_t close();

    // Housekeeping: acknowledged commands.
    static int32_t ping();
    static int32_t beep();
    static int32_t ledOn();
    static int32_t ledOff();

    // Sensor readings, 0 to 65535.
    static int32_t sensor(int32_t sensorNumber);
    static int32_t sensorMax(int32_t sensorNumber);
    static int32_t sensorMin(int32_t sensorNumber);

    // Motor control: header-only replies.
    static int32_t talk2Motor(int32_t parameter);
    static int32_t motorOn();
    static int32_t motorOff();
    static int32_t motorRd();
    static int32_t motorThisway();
    static int32_t motorThatway();
    static int32_t motorCoast();
    static int32_t setMotorPower(int32_t powerLevel);

private:
    // Frame routines: every failure is raised as errorHandler.
    static void sendCommand(const uint8_t* frame, int32_t length);
    static uint8_t readByte();
    static void readHeader();
    static void waitForByte(uint8_t expected);

    static int32_t acknowledgedCommand(uint8_t command, int32_t length);
    static int32_t readSensor(int32_t sensorNumber, uint8_t mode);
    static void motorCommand(uint8_t command);
};
