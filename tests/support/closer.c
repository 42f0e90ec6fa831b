// SPDX-License-Identifier: MIT
/* An unrelated library that calls libc's close, as any library does. */
#include <unistd.h>

int closeThroughLibc(int descriptor) { return close(descriptor); }
