// SPDX-License-Identifier: MIT
// The process-wide command frame: 0x54 0xFE, command byte, parameter byte.
#pragma once

#include <cstdint>

namespace frame {
constexpr int commandByte = 2;
constexpr int parameterByte = 3;
constexpr int32_t shortLength = 3;
constexpr int32_t longLength = 4;
}  // namespace frame

extern uint8_t commandFrame[4];
