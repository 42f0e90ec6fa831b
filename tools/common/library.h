// SPDX-License-Identifier: MIT
// Finds and loads the ZarboLink library for the tools.
#pragma once

#include <string>

#include "zarbolink.h"

// Loads `chosen` when it is not empty, otherwise the library installed beside
// this program, then (only for the build tree's own programs) the library of
// that build tree, then whatever the system's search path finds. Returns
// nullptr and fills `error` with the loader's words on failure.
const ZarboLink* loadLibrary(const std::string& chosen, std::string& error);
// The library that loadLibrary loaded and that is still loaded, else nullptr.
const ZarboLink* loadedLibrary();
// Unloads the library that loadLibrary loaded.
void unloadLibrary();
// The library loadLibrary takes when none is chosen, as the platform's half
// (posix/, windows/) finds it; never fails, the last resort being the name.
std::string defaultLibrary();
