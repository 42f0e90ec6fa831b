// SPDX-License-Identifier: MIT
/* A library with all exports but two, under the same version
 * node: close and connect are missing, as in a wrong or broken build. It uses
 * libc, whose close and connect a plain dlsym would find through it. */
#include <stdint.h>
#include <unistd.h>

#define STUB(name) \
    int32_t name(void) { return 0; }
STUB(beep)
STUB(ledOff)
STUB(ledOn)
STUB(motorCoast)
STUB(motorOff)
STUB(motorOn)
STUB(motorRd)
STUB(motorThatway)
STUB(motorThisway)
STUB(ping)
STUB(sensor)
STUB(sensorMax)
STUB(sensorMin)
STUB(setMotorPower)
STUB(talk2Motor)
int32_t doAdd(int32_t first, int32_t second) { return first + second; }
int32_t version(void) { return getpid() > 0; }
