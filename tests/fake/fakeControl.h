// SPDX-License-Identifier: MIT
// Control of the scripted serial port that stands in for CSerial in the
// ZarboLinkFake library. A test resolves these functions with dlsym, next to
// the nineteen exports, from the same loaded library.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The CSerial operations, as counted and scripted by the fake.
enum fakeOperation {
    fakeOpen,
    fakeSetup,
    fakeSetupHandshaking,
    fakeSetupReadTimeouts,
    fakeSetMask,
    fakeWaitEvent,
    fakeWrite,
    fakeRead,
    fakeClose,
    fakeOperationCount
};

// Forgets the script, the line and every record. The port's open state
// belongs to the library's serialPort, so it stays as it is.
void fakeReset(void);
// The call-th call of operation (counted from 1 since the last reset)
// returns result instead of doing its work; a Read that fails takes no byte.
void fakeScript(int operation, int call, int32_t result);
// The call-th WaitEvent reports a received character but lets no byte arrive.
void fakeEventWithoutByte(int call);
// The board sends bytes: already waiting, or each one arriving during a wait.
void fakeSend(const uint8_t* bytes, int count, int eachAfterWait);

int fakeCalls(int operation);
// Every operation call in order, as fakeOperation values; returns the total.
int fakeCallLog(int* operations, int capacity);
// Every byte that a successful Write took, in order; returns the total.
int fakeWritten(uint8_t* bytes, int capacity);
// Bytes that Read has handed out, and bytes still waiting or to come.
int fakeDelivered(void);
int fakeUnread(void);
int fakeIsOpen(void);

#ifdef __cplusplus
}
#endif
