// SPDX-License-Identifier: MIT
/* A first program for the Zarbo board: ping it, read the sensors, run the
 * motor briefly. The same source builds on Linux (cc) and for Windows
 * (MinGW or Visual C++); zarbolink.h loads the library and picks the calling
 * convention of 32-bit Windows.
 *
 *     zarbolink_example [LIBRARY [PORT]]
 *
 * LIBRARY defaults to the installed library (libZarboLink.so.1, ZarboLink.dll),
 * PORT to 1 (COM1). */
#include <stdio.h>
#include <stdlib.h>
#include <zarbolink.h>

/* Prints what failed and gives the exit status for it. */
static int failed(const char* what, int32_t result) {
    fprintf(stderr, "%s: %s\n", what, zarbolink_strerror(result));
    return 1;
}

/* Everything the example does once the port is open; result of the first failure, or 1. */
static int32_t session(const ZarboLink* zl) {
    int32_t result = zl->ping();
    if (result < 0) return result;
    printf("board answered\n");
    for (int32_t number = 1; number <= 8; ++number) {
        result = zl->sensor(number);
        if (result < 0) return result;
        printf("sensor %d: %d\n", (int)number, (int)result);
    }
    if ((result = zl->setMotorPower(3)) < 0 || (result = zl->motorOn()) < 0) return result;
    printf("motor on at power 3\n");
    if ((result = zl->motorOff()) < 0) return result;
    printf("motor off\n");
    return 1;
}

int main(int argc, char** argv) {
    const char* library = argc > 1 ? argv[1] : NULL;
    const int32_t port = argc > 2 ? (int32_t)atoi(argv[2]) : 1;
    const ZarboLink* zl = zarbolink_open(library);
    if (zl == NULL) {
        fprintf(stderr, "%s\n", zarbolink_open_error());
        return 1;
    }
    int32_t result = zl->connect(port);
    if (result == 1) result = session(zl);
    zl->close(); /* always, also after a failed connect: it may have left the port open */
    zarbolink_close();
    if (result < 0) return failed("COM port", result);
    return 0;
}
