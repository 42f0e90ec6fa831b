// SPDX-License-Identifier: MIT
// Counts the heap allocations that the calling thread makes while counting
// is switched on; other threads (the simulated board) are not counted.
#pragma once

#include <cstdint>

namespace allocationCounter {
void start();
// Returns the allocations made since start().
uint64_t stop();
}  // namespace allocationCounter
