// SPDX-License-Identifier: MIT
// Sensor readings: header, then two data bytes, high byte first.
#include "../interface/boardDriver.h"
#include "../interface/errors.h"
#include "../link/frames.h"

namespace {

constexpr uint8_t sensorGroup = 0x20;
// The reading kind fills bits 1-0, below the sensor number in bits 4-2.
enum : uint8_t { currentReading = 0, maximumReading = 1, minimumReading = 2 };

}  // namespace

int32_t boardDriver::readSensor(int32_t sensorNumber, uint8_t mode) {
    // Raised before commandFrame changes or anything is sent; the host gets -210.
    if (sensorNumber < 1 || sensorNumber > 8) throw errorHandler(errorCodes::sensorOutOfRange);
    // Sensors count from 0 on the wire: the maximum of sensor 3 is 0x08 | 0x20 | 0x01 = 0x29.
    commandFrame[frame::commandByte] = static_cast<uint8_t>(((sensorNumber - 1) << 2) | sensorGroup | mode);
    sendCommand(commandFrame, frame::shortLength);
    readHeader();
    // Separate statements fix the order; within one expression C++ could make either call first.
    // Bytes 0x01, 0x2C give 300.
    const uint8_t high = readByte();
    const uint8_t low = readByte();
    return high * 256 + low;
}

int32_t boardDriver::sensor(int32_t sensorNumber) { return readSensor(sensorNumber, currentReading); }
int32_t boardDriver::sensorMax(int32_t sensorNumber) { return readSensor(sensorNumber, maximumReading); }
int32_t boardDriver::sensorMin(int32_t sensorNumber) { return readSensor(sensorNumber, minimumReading); }
