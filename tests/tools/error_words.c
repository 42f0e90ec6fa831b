// SPDX-License-Identifier: MIT
/* Prints each error constant of zarbolink.h with its value and words, so that
 * the Python package can be held to the same table. */
#include <stdio.h>
#include <zarbolink.h>

#define ENTRY(name) \
    { #name, name }

int main(void) {
    static const struct {
        const char* name;
        int32_t code;
    } codes[] = {
        ENTRY(ZARBOLINK_OPEN_FAILED),
        ENTRY(ZARBOLINK_LINE_SETTINGS_FAILED),
        ENTRY(ZARBOLINK_HANDSHAKING_FAILED),
        ENTRY(ZARBOLINK_WRITE_FAILED),
        ENTRY(ZARBOLINK_READ_TIMEOUTS_FAILED),
        ENTRY(ZARBOLINK_EVENT_MASK_FAILED),
        ENTRY(ZARBOLINK_NO_REPLY),
        ENTRY(ZARBOLINK_READ_FAILED),
        ENTRY(ZARBOLINK_NO_HEADER),
        ENTRY(ZARBOLINK_NO_ACKNOWLEDGE),
        ENTRY(ZARBOLINK_NO_BYTE_AFTER_EVENT),
        ENTRY(ZARBOLINK_POWER_OUT_OF_RANGE),
        ENTRY(ZARBOLINK_SENSOR_OUT_OF_RANGE),
    };
    for (size_t i = 0; i < sizeof codes / sizeof codes[0]; ++i)
        printf("%s\t%d\t%s\n", codes[i].name, codes[i].code, zarbolink_strerror(codes[i].code));
    return 0;
}
