// SPDX-License-Identifier: MIT
// The error codes' words for the page, from the header every host uses.
#include <emscripten.h>

#include "zarbolink.h"

EMSCRIPTEN_KEEPALIVE const char* zarbolinkWords(int32_t code) { return zarbolink_strerror(code); }
