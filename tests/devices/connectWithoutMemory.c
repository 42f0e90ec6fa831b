// SPDX-License-Identifier: MIT
/* A C host, without the C++ runtime of its own, that loads the library with
 * dlopen and makes every allocation fail during connect and the calls after
 * it. Nothing may abort: connect gives 1 on a free terminal and -101 where it
 * cannot open, and a ping still gets its answer.
 * Arguments: the library, the device that COM1 names, the one COM2 names. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);

static volatile int failing;

static int refuse(void) { return failing; }

void* malloc(size_t size) { return refuse() ? NULL : __libc_malloc(size); }
void* calloc(size_t count, size_t size) { return refuse() ? NULL : __libc_calloc(count, size); }
void* realloc(void* block, size_t size) { return refuse() ? NULL : __libc_realloc(block, size); }
void* memalign(size_t alignment, size_t size) { return refuse() ? NULL : __libc_memalign(alignment, size); }
void* aligned_alloc(size_t alignment, size_t size) { return refuse() ? NULL : __libc_memalign(alignment, size); }
int posix_memalign(void** result, size_t alignment, size_t size) {
    *result = refuse() ? NULL : __libc_memalign(alignment, size);
    return *result != NULL ? 0 : ENOMEM;
}

static int failures;

/* Reports a step whose result is not the expected one. */
static void expect(const char* step, int32_t result, int32_t expected) {
    if (result == expected) return;
    fprintf(stderr, "%s: %d, expected %d\n", step, (int)result, (int)expected);
    ++failures;
}

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    int32_t (*connect)(int32_t);
    int32_t (*ping)(void);
    int32_t (*close)(void);
    *(void**)&connect = dlsym(library, "connect");
    *(void**)&ping = dlsym(library, "ping");
    *(void**)&close = dlsym(library, "close");

    /* COM1 is a terminal whose other end this host holds; COM2 names nothing. */
    const int board = posix_openpt(O_RDWR | O_NOCTTY);
    if (board < 0 || grantpt(board) != 0 || unlockpt(board) != 0) return 2;
    unlink(argv[2]);
    unlink(argv[3]);
    if (symlink(ptsname(board), argv[2]) != 0) return 2;
    const unsigned char acknowledged[] = {0x55, 0xFF, 0xAA};
    if (write(board, acknowledged, sizeof acknowledged) != (ssize_t)sizeof acknowledged) return 2;

    failing = 1;
    char* copy = strdup("libc allocates through this host's malloc");
    if (copy != NULL) {
        fprintf(stderr, "the failing allocator is not in use\n");
        return 2;
    }
    expect("connect to nothing", connect(2), -101);
    expect("connect", connect(1), 1);
    expect("second connect", connect(1), -101);
    expect("ping", ping(), 1);
    expect("close", close(), 0);
    expect("connect again", connect(1), 1);
    expect("close again", close(), 0);
    failing = 0;
    unlink(argv[2]);
    dlclose(library);
    return failures == 0 ? 0 : 1;
}
