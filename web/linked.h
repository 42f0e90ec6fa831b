// SPDX-License-Identifier: MIT
// The library linked into the WebAssembly module, reached as a loaded one is.
#pragma once

#include "zarbolink.h"

#ifdef __cplusplus
extern "C" {
#endif

// Every export of the library in this module; valid for the module's life.
extern const ZarboLink linkedLibrary;

#ifdef __cplusplus
}
#endif
