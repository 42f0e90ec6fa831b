// SPDX-License-Identifier: MIT
// Calls any export of a loaded library by its entry in the contract table.
#pragma once

#include <cstdint>

#include "ZarboLinkLibrary.h"
#include "boardContract.h"

inline int32_t callExport(const ZarboLinkLibrary& library, const contract::Export& e, int32_t first = 0,
                          int32_t second = 0) {
    switch (e.arity) {
        case 0: return library.resolve<int32_t (*)()>(e.name)();
        case 1: return library.resolve<int32_t (*)(int32_t)>(e.name)(first);
        default: return library.resolve<int32_t (*)(int32_t, int32_t)>(e.name)(first, second);
    }
}

inline int32_t callExport(const ZarboLinkLibrary& library, const char* name, int32_t first = 0, int32_t second = 0) {
    return callExport(library, contract::find(name), first, second);
}
