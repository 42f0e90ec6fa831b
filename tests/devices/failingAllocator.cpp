// SPDX-License-Identifier: MIT
// Fails the calling thread's allocations through the interposed allocator.
#include "failingAllocator.h"

#include "interposedAllocator.h"

namespace {

thread_local bool failing = false;
thread_local uint64_t failures = 0;

}  // namespace

bool allocationRefused() {
    if (failing) ++failures;
    return failing;
}

void failingAllocator::failFromNow() {
    failures = 0;
    failing = true;
}

uint64_t failingAllocator::succeedFromNow() {
    failing = false;
    return failures;
}
