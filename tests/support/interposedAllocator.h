// SPDX-License-Identifier: MIT
// Replaces the C allocator for the whole process, the dlopened library
// included: operator new and the C++ runtime allocate through malloc, so they
// go through it too. Linked into a test or benchmark program.
#pragma once

// Asked before each allocation; true makes it fail (nullptr, or ENOMEM from
// posix_memalign). The program that links the allocator defines it, to count
// allocations or to refuse them.
bool allocationRefused();
