// SPDX-License-Identifier: MIT
/* A library with 17 of the 19 exports under the version ZARBOLINK_1: close and
 * connect are missing, and it needs libc, so a lookup that also searches its
 * dependencies finds libc's. */
#include <unistd.h>

#define EXPORT(name) \
    int name(void) { return 1; }
// clang-format off: a list of definitions, one a line, each ending in its body.
EXPORT(beep)
EXPORT(doAdd)
EXPORT(ledOff)
EXPORT(ledOn)
EXPORT(motorCoast)
EXPORT(motorOff)
EXPORT(motorOn)
EXPORT(motorRd)
EXPORT(motorThatway)
EXPORT(motorThisway)
EXPORT(sensor)
EXPORT(sensorMax)
EXPORT(sensorMin)
EXPORT(setMotorPower)
EXPORT(talk2Motor)
EXPORT(version)
// clang-format on
int ping(void) { return getpid() > 0; }
