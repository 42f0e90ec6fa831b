// Finds and loads the ZarboLink library for the command-line tool.
#pragma once

#include <string>

#include "zarbolink.h"

// Loads `chosen` when it is not empty, otherwise the library installed beside
// this program, then the one of the build tree it came from, then whatever the
// system's search path finds. Returns nullptr and fills `error` on failure.
const ZarboLink* loadLibrary(const std::string& chosen, std::string& error);
void unloadLibrary();
