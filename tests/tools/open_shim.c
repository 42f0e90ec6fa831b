/* SPDX-License-Identifier: MIT */
/* Preloaded into zarbolink by the tests. Each open() of the file named by
 * ZARBOLINK_SHIM_PATH is noted, one line each, in the file named by
 * ZARBOLINK_SHIM_LOG; with ZARBOLINK_SHIM_EIO set it fails with EIO, as the
 * open of a pseudo-terminal whose other side has gone does. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef int (*OpenFunction)(const char*, int, ...);
typedef int (*OpenAtFunction)(int, const char*, int, ...);

/* The next definition of name, open's or openat's own. */
static void* next(const char* name) { return dlsym(RTLD_NEXT, name); }

static OpenFunction nextOpen(const char* name) {
    OpenFunction function;
    void* symbol = next(name);
    memcpy(&function, &symbol, sizeof function); /* ISO C has no cast from object to function pointer */
    return function;
}

static OpenAtFunction nextOpenAt(void) {
    OpenAtFunction function;
    void* symbol = next("openat");
    memcpy(&function, &symbol, sizeof function);
    return function;
}

/* Whether path is the watched file; notes the open when it is. */
static int watched(const char* path) {
    const char* target = getenv("ZARBOLINK_SHIM_PATH");
    char resolved[PATH_MAX], wanted[PATH_MAX];
    if (target == NULL || realpath(path, resolved) == NULL || realpath(target, wanted) == NULL ||
        strcmp(resolved, wanted) != 0)
        return 0;
    const char* log = getenv("ZARBOLINK_SHIM_LOG");
    if (log != NULL) {
        OpenFunction realOpen = nextOpen("open");
        int descriptor = realOpen(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (descriptor >= 0) {
            if (write(descriptor, "open\n", 5) != 5) { /* the test sees a short log */
            }
            close(descriptor);
        }
    }
    return 1;
}

static int refused(const char* path) {
    if (!watched(path) || getenv("ZARBOLINK_SHIM_EIO") == NULL) return 0;
    errno = EIO;
    return 1;
}

static mode_t modeOf(int flags, va_list arguments) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(arguments, int) : 0;
}

int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    if (refused(path)) return -1;
    return nextOpen("open")(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    if (refused(path)) return -1;
    return nextOpen("open64")(path, flags, mode);
}

int openat(int directory, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    if ((directory == AT_FDCWD || path[0] == '/') && refused(path)) return -1;
    return nextOpenAt()(directory, path, flags, mode);
}
