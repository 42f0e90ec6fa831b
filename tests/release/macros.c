// SPDX-License-Identifier: MIT
/* Uses every macro that the installed zarbolink.h offers, so that a broken
 * one fails to compile or prints the wrong value.
 *   macros VERSION   prints nothing and exits 0 when all agree with VERSION */
#include <stdio.h>
#include <string.h>
#include <zarbolink.h>

/* Preprocessor arithmetic: each version part must be a plain number. */
#if ZARBOLINK_VERSION_MAJOR < 0 || ZARBOLINK_VERSION_MINOR < 0 || ZARBOLINK_VERSION_PATCH < 0
#error "a version part is negative"
#endif

// Main runs its checks in turn and adds each mismatch to a count instead of stopping, so one run
// covers them all. The exit status is 1 when the count is above zero and 2 when the version
// argument is missing. This function gives the calling-convention macro a definition to mark and a
// pointer to be called through.
static int32_t ZARBOLINK_CALL addStub(int32_t a, int32_t b) { return a + b; }

int main(int argc, char** argv) {
    static const struct {
        int32_t code;
        int32_t expected;
    } codes[] = {
        {ZARBOLINK_OPEN_FAILED, -101},
        {ZARBOLINK_LINE_SETTINGS_FAILED, -102},
        {ZARBOLINK_HANDSHAKING_FAILED, -103},
        {ZARBOLINK_WRITE_FAILED, -104},
        {ZARBOLINK_READ_TIMEOUTS_FAILED, -105},
        {ZARBOLINK_EVENT_MASK_FAILED, -106},
        {ZARBOLINK_NO_REPLY, -107},
        {ZARBOLINK_READ_FAILED, -108},
        {ZARBOLINK_NO_HEADER, -109},
        {ZARBOLINK_NO_ACKNOWLEDGE, -111},
        {ZARBOLINK_NO_BYTE_AFTER_EVENT, -112},
        {ZARBOLINK_POWER_OUT_OF_RANGE, -115},
        {ZARBOLINK_SENSOR_OUT_OF_RANGE, -210},
    };
    char triple[64], node[64];
    int32_t(ZARBOLINK_CALL * add)(int32_t, int32_t) = addStub;
    int failures = 0;
    size_t i;
    if (argc != 2) {
        fprintf(stderr, "usage: macros VERSION\n");
        return 2;
    }
    snprintf(triple, sizeof triple, "%d.%d.%d", ZARBOLINK_VERSION_MAJOR, ZARBOLINK_VERSION_MINOR,
             ZARBOLINK_VERSION_PATCH);
    if (strcmp(triple, argv[1]) != 0 || strcmp(ZARBOLINK_VERSION_STRING, argv[1]) != 0) {
        printf("version macros say %s and \"%s\", not %s\n", triple, ZARBOLINK_VERSION_STRING, argv[1]);
        failures++;
    }
    snprintf(node, sizeof node, "ZARBOLINK_%d", ZARBOLINK_VERSION_MAJOR);
    if (strcmp(ZARBOLINK_SYMBOL_VERSION, node) != 0) {
        printf("symbol version %s, not %s\n", ZARBOLINK_SYMBOL_VERSION, node);
        failures++;
    }
    snprintf(node, sizeof node, "libZarboLink.so.%d", ZARBOLINK_VERSION_MAJOR);
    if (strcmp(ZARBOLINK_DEFAULT_LIBRARY, node) != 0) {
        printf("default library %s\n", ZARBOLINK_DEFAULT_LIBRARY);
        failures++;
    }
    if (add(40, 2) != 42) failures++;
    for (i = 0; i < sizeof codes / sizeof codes[0]; i++) {
        if (codes[i].code != codes[i].expected || strstr(zarbolink_strerror(codes[i].code), "not a ZarboLink")) {
            printf("error code %d (expected %d) has no words\n", codes[i].code, codes[i].expected);
            failures++;
        }
    }
    return failures ? 1 : 0;
}
