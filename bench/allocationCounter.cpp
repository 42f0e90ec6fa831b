// SPDX-License-Identifier: MIT
// Interposes the C allocator for the whole bench process, the dlopened library
// included. operator new and the C++ runtime allocate through malloc, so they
// are counted as well.
#include "allocationCounter.h"

#include <cerrno>
#include <cstddef>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

thread_local bool counting = false;
thread_local uint64_t allocations = 0;

void count() {
    if (counting) ++allocations;
}

}  // namespace

void allocationCounter::start() {
    allocations = 0;
    counting = true;
}

uint64_t allocationCounter::stop() {
    counting = false;
    return allocations;
}

extern "C" {

void* malloc(size_t size) {
    count();
    return __libc_malloc(size);
}

void* calloc(size_t count_, size_t size) {
    count();
    return __libc_calloc(count_, size);
}

void* realloc(void* block, size_t size) {
    count();
    return __libc_realloc(block, size);
}

void* memalign(size_t alignment, size_t size) {
    count();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    count();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** result, size_t alignment, size_t size) {
    count();
    *result = __libc_memalign(alignment, size);
    return *result != nullptr ? 0 : ENOMEM;
}

}  // extern "C"
