// SPDX-License-Identifier: MIT
#include "library.h"

const ZarboLink* loadLibrary(const std::string& chosen, std::string& error) {
    const std::string path = chosen.empty() ? defaultLibrary() : chosen;
    const ZarboLink* library = zarbolink_open(path.c_str());
    if (library == nullptr) error = zarbolink_open_error();
    return library;
}

void unloadLibrary() { zarbolink_close(); }
