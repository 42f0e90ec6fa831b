// SPDX-License-Identifier: MIT
#include "interposedAllocator.h"

#include <cerrno>
#include <cstddef>

extern "C" {
// Each allocation function asks allocationRefused() once, then fails or hands the request to
// glibc's allocator through its __libc_ names, which do not lead back here. Blocks therefore still
// come from glibc's heap, and its own free releases them.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);

void* malloc(size_t size) { return allocationRefused() ? nullptr : __libc_malloc(size); }
void* calloc(size_t count, size_t size) { return allocationRefused() ? nullptr : __libc_calloc(count, size); }
// A refused realloc leaves the old block intact and still the caller's.
void* realloc(void* block, size_t size) { return allocationRefused() ? nullptr : __libc_realloc(block, size); }
void* memalign(size_t alignment, size_t size) {
    return allocationRefused() ? nullptr : __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
    return allocationRefused() ? nullptr : __libc_memalign(alignment, size);
}
int posix_memalign(void** result, size_t alignment, size_t size) {
    *result = allocationRefused() ? nullptr : __libc_memalign(alignment, size);
    return *result != nullptr ? 0 : ENOMEM;
}
}  // extern "C"
