// SPDX-License-Identifier: MIT
// Counts the calling thread's allocations through the interposed allocator,
// the dlopened library's included.
#include "allocationCounter.h"

#include "interposedAllocator.h"

namespace {

thread_local bool counting = false;
thread_local uint64_t allocations = 0;

}  // namespace

bool allocationRefused() {
    if (counting) ++allocations;
    return false;
}

void allocationCounter::start() {
    allocations = 0;
    counting = true;
}

uint64_t allocationCounter::stop() {
    counting = false;
    return allocations;
}
