// SPDX-License-Identifier: MIT
// Interposes the C allocator for the whole test process; operator new
// allocates through malloc, so it fails as well.
#include "failingAllocator.h"

#include <cerrno>
#include <cstddef>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

thread_local bool failing = false;
thread_local uint64_t failures = 0;

bool refuse() {
    if (failing) ++failures;
    return failing;
}

}  // namespace

void failingAllocator::failFromNow() {
    failures = 0;
    failing = true;
}

uint64_t failingAllocator::succeedFromNow() {
    failing = false;
    return failures;
}

extern "C" {

void* malloc(size_t size) { return refuse() ? nullptr : __libc_malloc(size); }
void* calloc(size_t count, size_t size) { return refuse() ? nullptr : __libc_calloc(count, size); }
void* realloc(void* block, size_t size) { return refuse() ? nullptr : __libc_realloc(block, size); }
void* memalign(size_t alignment, size_t size) { return refuse() ? nullptr : __libc_memalign(alignment, size); }
void* aligned_alloc(size_t alignment, size_t size) { return refuse() ? nullptr : __libc_memalign(alignment, size); }

int posix_memalign(void** result, size_t alignment, size_t size) {
    *result = refuse() ? nullptr : __libc_memalign(alignment, size);
    return *result != nullptr ? 0 : ENOMEM;
}

}  // extern "C"
