// SPDX-License-Identifier: MIT
// Building byte sequences for replies and expected frames.
#pragma once

#include <initializer_list>

#include "SimulatedBoard.h"

using simboard::Bytes;

// Bytes from a list of byte values, with runs added by repeat().
inline Bytes bytes(std::initializer_list<uint8_t> values) { return Bytes(values); }
inline Bytes repeat(const Bytes& unit, size_t times) {
    Bytes result;
    for (size_t i = 0; i < times; ++i) result.insert(result.end(), unit.begin(), unit.end());
    return result;
}
inline Bytes operator+(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}
