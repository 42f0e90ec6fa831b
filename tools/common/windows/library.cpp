// SPDX-License-Identifier: MIT
#include "library.h"

#include <windows.h>

// ZarboLink.dll beside this program, by its full path: a bare name would also
// search the current folder.
std::string defaultLibrary() {
    char program[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, program, MAX_PATH);
    if (length == 0 || length == MAX_PATH) return ZARBOLINK_DEFAULT_LIBRARY;
    std::string path(program, length);
    return path.substr(0, path.find_last_of("\\/") + 1) + ZARBOLINK_DEFAULT_LIBRARY;
}
