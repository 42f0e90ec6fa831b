// SPDX-License-Identifier: MIT
// The two operations that never touch the board.
#include "boardDriver.h"

int32_t boardDriver::version() { return 1; }

// Wraps around in 32-bit two's complement instead of overflowing.
int32_t boardDriver::doAdd(int32_t first, int32_t second) {
    return static_cast<int32_t>(static_cast<uint32_t>(first) + static_cast<uint32_t>(second));
}
