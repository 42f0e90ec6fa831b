// SPDX-License-Identifier: MIT
// The one exception type of the library and the table of its error codes.
// A board command's failure is raised as errorHandler; connect returns its
// codes instead (see link/connection.cpp), and guarded() in exports.cpp
// turns each raised one into the export's negative result.
#pragma once

#include <cstdint>

// Carries a positive error code from the place of failure up to the export,
// which returns it negated. Deliberately not derived from std::exception.
class errorHandler {
public:
    explicit errorHandler(int32_t code) : errorCode(code) {}
    int32_t getErrorCode() const { return errorCode; }

private:
    int32_t errorCode;
};

// The codes as hosts see them negated, named as in zarbolink.h and the Python
// package (noReply is ZARBOLINK_NO_REPLY and NO_REPLY); tests/api holds all
// three equal.
namespace errorCodes {
constexpr int32_t openFailed = 101;
constexpr int32_t lineSettingsFailed = 102;
constexpr int32_t handshakingFailed = 103;
constexpr int32_t writeFailed = 104;
constexpr int32_t readTimeoutsFailed = 105;
constexpr int32_t eventMaskFailed = 106;
constexpr int32_t noReply = 107;
constexpr int32_t readFailed = 108;
constexpr int32_t noHeader = 109;
constexpr int32_t noAcknowledge = 111;
constexpr int32_t noByteAfterEvent = 112;
constexpr int32_t powerOutOfRange = 115;
constexpr int32_t sensorOutOfRange = 210;
}  // namespace errorCodes
