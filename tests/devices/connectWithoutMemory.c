// SPDX-License-Identifier: MIT
/* A C host, without the C++ runtime of its own, that loads the library with
 * dlopen and makes every allocation fail during connect and the calls after
 * it. Nothing may abort: connect gives 1 on a free terminal and -101 where it
 * cannot open, a ping still gets its answer, and a ping on the silent line
 * fails with its code. A failing call is the first throw of its thread, whose
 * exception state the C++ runtime makes on first use: on the thread that
 * loaded the library, and on one that connected while memory was there.
 * Arguments: the library, the device that COM1 names, the one COM2 names. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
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

/* The library's functions; named apart from unistd.h's close. */
static int32_t (*connectTo)(int32_t);
static int32_t (*pingBoard)(void);
static int32_t (*closePort)(void);

/* A thread of the host's that connects, then runs out of memory. */
static void* connectThenRunOutOfMemory(void* unused) {
    (void)unused;
    expect("connect on another thread", connectTo(1), 1);
    failing = 1;
    expect("ping on the silent line, on another thread", pingBoard(), -107);
    expect("close on another thread", closePort(), 0);
    failing = 0;
    return NULL;
}

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    *(void**)&connectTo = dlsym(library, "connect");
    *(void**)&pingBoard = dlsym(library, "ping");
    *(void**)&closePort = dlsym(library, "close");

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
    expect("connect to nothing", connectTo(2), -101);
    expect("connect", connectTo(1), 1);
    expect("second connect", connectTo(1), -101);
    expect("ping", pingBoard(), 1);
    expect("ping on the silent line", pingBoard(), -107);
    expect("close", closePort(), 0);
    expect("connect again", connectTo(1), 1);
    expect("close again", closePort(), 0);
    failing = 0;
    pthread_t thread;
    if (pthread_create(&thread, NULL, connectThenRunOutOfMemory, NULL) != 0 || pthread_join(thread, NULL) != 0)
        return 2;
    unlink(argv[2]);
    dlclose(library);
    return failures == 0 ? 0 : 1;
}
