// SPDX-License-Identifier: MIT
/* A host as a user would write it: loads the library through zarbolink.h and
 * pings the board on COM1. */
#include <stdio.h>
#include <zarbolink.h>

#ifndef ZARBOLINK_LIBRARY_FILE
#define ZARBOLINK_LIBRARY_FILE NULL
#endif

int main(int argc, char** argv) {
    const ZarboLink* zl = zarbolink_open(argc > 1 ? argv[1] : ZARBOLINK_LIBRARY_FILE);
    int32_t result;
    if (!zl) {
        fprintf(stderr, "%s\n", zarbolink_open_error());
        return 1;
    }
    result = zl->connect(1);
    if (result == 1) result = zl->ping();
    zl->close();
    zarbolink_close();
    if (result < 0) {
        fprintf(stderr, "%s\n", zarbolink_strerror(result));
        return 1;
    }
    printf("ping: %d\n", result);
    return 0;
}
