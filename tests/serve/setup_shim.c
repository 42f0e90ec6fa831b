/* SPDX-License-Identifier: MIT */
/* Preloaded into zarbolink-serve by the tests: the Nth tcsetattr() on the
 * device named by ZARBOLINK_SHIM_PATH (N from ZARBOLINK_SHIM_FAIL_CALL) fails
 * with EIO, as a port that opens but cannot be set up does; a pseudo-terminal
 * always takes its settings. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

typedef int (*SetAttributes)(int, int, const struct termios*);

static int onWatchedDevice(int descriptor) {
    const char* target = getenv("ZARBOLINK_SHIM_PATH");
    char link[64], opened[PATH_MAX], wanted[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    return target != NULL && realpath(link, opened) != NULL && realpath(target, wanted) != NULL &&
           strcmp(opened, wanted) == 0;
}

int tcsetattr(int descriptor, int when, const struct termios* settings) {
    static int calls;
    const char* failing = getenv("ZARBOLINK_SHIM_FAIL_CALL");
    if (onWatchedDevice(descriptor) && failing != NULL && ++calls == atoi(failing)) {
        errno = EIO;
        return -1;
    }
    SetAttributes next;
    void* symbol = dlsym(RTLD_NEXT, "tcsetattr");
    memcpy(&next, &symbol, sizeof next); /* ISO C has no cast from object to function pointer */
    return next(descriptor, when, settings);
}
