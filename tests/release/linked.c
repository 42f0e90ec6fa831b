// SPDX-License-Identifier: MIT
/* A Windows host that links the DLL through its import library instead of
 * loading it, to show ZarboLink.lib and libZarboLink.dll.a resolve every
 * call. It stays clear of close() and connect(), which the C runtime owns. */
#include <stdio.h>
#include <windows.h>

#if defined(_WIN64)
#define ZARBOLINK_IMPORT __declspec(dllimport)
#else
#define ZARBOLINK_IMPORT __declspec(dllimport) __stdcall
#endif

ZARBOLINK_IMPORT int version(void);
ZARBOLINK_IMPORT int doAdd(int first, int second);

int main(void) {
    printf("version %d, doAdd %d\n", version(), doAdd(40, 2));
    return 0;
}
