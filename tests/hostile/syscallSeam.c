// SPDX-License-Identifier: MIT
/* The seam of syscallSeam.h. Each interposed call finds libc's own with
 * dlsym(RTLD_NEXT) and acts only on the port's descriptor. */
#define _GNU_SOURCE
#include "syscallSeam.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <pthread.h>
#include <stdarg.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

enum { scriptLength = 64 };

// The outcomes waiting for one kind of call. next is the first one not yet used, and the script is
// spent when it reaches count. calls also counts calls that found no outcome.
typedef struct Script {
    SeamOutcome outcomes[scriptLength];
    int count;
    int next;
    int repeatLast;
    int calls;
} Script;

// Guards all the state below, since the library and the test may call in from different threads.
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static Script scripts[seamCallKinds];
// The descriptor of the last test device opened, -1 before the first. seamReset leaves it alone,
// so scripts can be changed while the port is open.
static int port = -1;
static int lastOpenFlags;
static int outputFlushes;
static int lastValues[seamCallKinds];

/* libc's own function called name, stored into *function (an object pointer
 * cannot be cast to a function pointer in ISO C, but it can be copied). */
#define LIBC(function, name)                           \
    do {                                               \
        void* address = dlsym(RTLD_NEXT, name);        \
        memcpy(&(function), &address, sizeof address); \
    } while (0)

/* The outcome for this call on fd: 1 and *outcome when one is scripted. */
static int scripted(enum SeamCall call, int fd, SeamOutcome* outcome) {
    int found = 0;
    pthread_mutex_lock(&lock);
    // The first test keeps a call on descriptor -1 from matching a port that has not been opened
    // yet.
    if (fd >= 0 && fd == port) {
        Script* script = &scripts[call];
        ++script->calls;
        if (script->next < script->count) {
            *outcome = script->outcomes[script->next];
            found = 1;
            // Steps on unless this is the last outcome and it repeats. Outcomes A, B give A, B, B
            // and so on with repeatLast; without it, the third call goes to libc.
            if (!(script->repeatLast && script->next == script->count - 1)) ++script->next;
        }
    }
    pthread_mutex_unlock(&lock);
    return found;
}

void seamScript(enum SeamCall call, const SeamOutcome* outcomes, int count, int repeatLast) {
    pthread_mutex_lock(&lock);
    Script* script = &scripts[call];
    // Anything beyond scriptLength outcomes is dropped. A count of 0 removes the script, and the
    // call counter keeps running either way.
    script->count = count < scriptLength ? count : scriptLength;
    // Copied, so the caller's array may go out of scope at once.
    memcpy(script->outcomes, outcomes, sizeof *outcomes * (size_t)script->count);
    script->next = 0;
    script->repeatLast = repeatLast;
    pthread_mutex_unlock(&lock);
}

void seamReset(void) {
    pthread_mutex_lock(&lock);
    memset(scripts, 0, sizeof scripts);
    memset(lastValues, 0, sizeof lastValues);
    outputFlushes = 0;
    pthread_mutex_unlock(&lock);
}

int seamCalls(enum SeamCall call) {
    pthread_mutex_lock(&lock);
    const int calls = scripts[call].calls;
    pthread_mutex_unlock(&lock);
    return calls;
}

int seamOutputFlushes(void) {
    pthread_mutex_lock(&lock);
    const int flushes = outputFlushes;
    pthread_mutex_unlock(&lock);
    return flushes;
}

int seamLastValue(enum SeamCall call) {
    pthread_mutex_lock(&lock);
    const int value = lastValues[call];
    pthread_mutex_unlock(&lock);
    return value;
}

int seamLastOpenFlags(void) {
    pthread_mutex_lock(&lock);
    const int flags = lastOpenFlags;
    pthread_mutex_unlock(&lock);
    return flags;
}

int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    // The mode is only passed along with O_CREAT; reading an argument that was not passed is
    // undefined.
    const mode_t mode = (flags & O_CREAT) ? va_arg(arguments, mode_t) : 0;
    va_end(arguments);
    int (*real)(const char*, int, ...);
    LIBC(real, "open");
    // The slash is part of the prefix, so a sibling directory whose name merely starts the same
    // does not match.
    const int isTestDevice = strncmp(path, TEST_DEVICE_DIRECTORY "/", strlen(TEST_DEVICE_DIRECTORY "/")) == 0;
    if (isTestDevice && !(flags & O_NONBLOCK)) {
        /* A serial port without carrier blocks such an open; here for 2 s. */
        const struct timespec carrierWait = {2, 0};
        nanosleep(&carrierWait, NULL);
    }
    const int fd = real(path, flags, mode);
    // A failed open keeps the previous port and its flags.
    if (isTestDevice && fd >= 0) {
        pthread_mutex_lock(&lock);
        port = fd;
        lastOpenFlags = flags;
        pthread_mutex_unlock(&lock);
    }
    return fd;
}

ssize_t read(int fd, void* buffer, size_t length) {
    ssize_t (*real)(int, void*, size_t);
    LIBC(real, "read");
    SeamOutcome outcome;
    if (scripted(seamRead, fd, &outcome)) {
        // Fails without touching the descriptor, so bytes already queued stay there for a later
        // read.
        if (outcome.error != 0) {
            errno = outcome.error;
            return -1;
        }
        // Only shortens the request: a value of 1 on a 64-byte read fetches one byte, and a value
        // above the length changes nothing. The data is still real.
        if ((size_t)outcome.value < length) length = (size_t)outcome.value;
    }
    return real(fd, buffer, length);
}

ssize_t write(int fd, const void* data, size_t length) {
    ssize_t (*real)(int, const void*, size_t);
    LIBC(real, "write");
    SeamOutcome outcome;
    if (scripted(seamWrite, fd, &outcome)) {
        if (outcome.error != 0) {
            errno = outcome.error;
            return -1;
        }
        // The shortened part is really written and its length returned, so the caller sees a
        // genuine short write and must send the rest itself.
        if ((size_t)outcome.value < length) length = (size_t)outcome.value;
    }
    return real(fd, data, length);
}

int poll(struct pollfd* descriptors, nfds_t count, int timeout) {
    int (*real)(struct pollfd*, nfds_t, int);
    LIBC(real, "poll");
    SeamOutcome outcome;
    // The count is tested first, so a poll on several descriptors neither uses up an outcome nor
    // is counted.
    if (count == 1 && scripted(seamPoll, descriptors[0].fd, &outcome)) {
        if (outcome.error != 0) {
            errno = outcome.error;
            return -1;
        }
        // Reports the events at once, without waiting. A value of 0 uses up its outcome and lets
        // the real poll run with the full timeout.
        if (outcome.value != 0) {
            descriptors[0].revents = (short)outcome.value;
            return 1;
        }
    }
    return real(descriptors, count, timeout);
}

int ioctl(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    int (*real)(int, unsigned long, ...);
    LIBC(real, "ioctl");
    SeamOutcome outcome;
    // Stays -1 for requests without a script kind; these go straight to libc and are not counted.
    int kind = -1;
    if (request == TIOCOUTQ) kind = seamQueuedOutput;
    if (request == TIOCGEXCL) kind = seamExclusiveQuery;
    if (request == TIOCGSERIAL) kind = seamGetSerial;
    if (request == TIOCSSERIAL) kind = seamSetSerial;
    if (request == TIOCMGET) kind = seamGetModemLines;
    if (request == TIOCMBIS) kind = seamRaiseModemLines;
    if (kind >= 0 && scripted((enum SeamCall)kind, fd, &outcome)) {
        if (outcome.error != 0) {
            errno = outcome.error;
            return -1;
        }
        if (kind == seamGetSerial) {
            struct serial_struct* serial = argument;
            // Cleared first, so that the caller sees zeros and not leftovers in every field but
            // the flags.
            memset(serial, 0, sizeof *serial);
            serial->flags = (int)outcome.value;
        } else if (kind == seamSetSerial || kind == seamRaiseModemLines) {
            // Taken again because scripted() has already released it; holding it across that call
            // would deadlock, as this mutex is not recursive.
            pthread_mutex_lock(&lock);
            lastValues[kind] = kind == seamSetSerial ? ((const struct serial_struct*)argument)->flags : *(int*)argument;
            pthread_mutex_unlock(&lock);
        } else {
            *(int*)argument = (int)outcome.value;
        }
        return 0;
    }
    return real(fd, request, argument);
}

int tcflush(int fd, int queue) {
    int (*real)(int, int);
    LIBC(real, "tcflush");
    pthread_mutex_lock(&lock);
    // Counts only a flush of output alone; TCIOFLUSH and TCIFLUSH are not included. The real flush
    // follows in each case.
    if (fd == port && queue == TCOFLUSH) ++outputFlushes;
    pthread_mutex_unlock(&lock);
    return real(fd, queue);
}
