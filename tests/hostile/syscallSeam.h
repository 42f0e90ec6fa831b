// SPDX-License-Identifier: MIT
/* A thin seam under the real POSIX backend: the test program itself defines
 * open, read, write, poll, ioctl and tcflush, so the library under test binds
 * to these, which pass through to libc except on the port (the last test
 * device opened), where the next calls can be scripted to fail or fall short. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* The scriptable calls on the port; queuedOutput is ioctl(TIOCOUTQ),
 * exclusiveQuery ioctl(TIOCGEXCL), getSerial and setSerial ioctl(TIOCGSERIAL)
 * and ioctl(TIOCSSERIAL), getModemLines and raiseModemLines ioctl(TIOCMGET)
 * and ioctl(TIOCMBIS). */
enum SeamCall {
    seamRead,
    seamWrite,
    seamPoll,
    seamQueuedOutput,
    seamExclusiveQuery,
    seamGetSerial,
    seamSetSerial,
    seamGetModemLines,
    seamRaiseModemLines,
    seamCallKinds
};

/* One scripted call: fails with `error` when it is not 0; otherwise a read or
 * write passes at most `value` bytes on, poll reports `value` (when not 0) as
 * the events that happened, TIOCOUTQ reports `value` bytes,
 * TIOCGEXCL reports `value` as the exclusive flag, TIOCGSERIAL `value` as the
 * driver's flags and TIOCMGET `value` as the modem lines; TIOCSSERIAL and
 * TIOCMBIS succeed (the pty has no such settings to change). */
typedef struct SeamOutcome {
    int error;
    long value;
} SeamOutcome;

/* The next `count` calls of `call` on the port take these outcomes in order;
 * with repeatLast the last one stays for every later call. Replaces any
 * earlier script of `call`. */
void seamScript(enum SeamCall call, const SeamOutcome* outcomes, int count, int repeatLast);
/* Drops every script and zeroes the counters. */
void seamReset(void);
/* Calls of `call` made on the port since the last reset. */
int seamCalls(enum SeamCall call);
/* tcflush(TCOFLUSH) calls on the port since the last reset. */
int seamOutputFlushes(void);
/* What the last scripted TIOCSSERIAL (the driver flags) or TIOCMBIS (the
 * lines) on the port asked for. */
int seamLastValue(enum SeamCall call);
/* The flags of the last open of a test device. */
int seamLastOpenFlags(void);

#ifdef __cplusplus
}
#endif
