// SPDX-License-Identifier: MIT
// Makes every heap allocation of the calling thread fail while switched on,
// the dlopened library's included: malloc and its relatives return nullptr,
// so operator new throws std::bad_alloc.
#pragma once

#include <cstdint>

namespace failingAllocator {
// From now on this thread's allocations fail.
void failFromNow();
// Allocations succeed again; returns how many failed since failFromNow().
uint64_t succeedFromNow();
}  // namespace failingAllocator
