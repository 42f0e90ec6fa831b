// SPDX-License-Identifier: MIT
#include "library.h"

namespace {

// Null before the first load, after a failed one and after unloadLibrary, so callers of
// loadedLibrary must check it.
const ZarboLink* loaded = nullptr;

}  // namespace

const ZarboLink* loadLibrary(const std::string& chosen, std::string& error) {
    const std::string path = chosen.empty() ? defaultLibrary() : chosen;
    loaded = zarbolink_open(path.c_str());
    // A successful load leaves error untouched.
    if (loaded == nullptr) error = zarbolink_open_error();
    return loaded;
}

const ZarboLink* loadedLibrary() { return loaded; }

void unloadLibrary() {
    zarbolink_close();
    loaded = nullptr;
}
