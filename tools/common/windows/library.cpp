// SPDX-License-Identifier: MIT
#include "library.h"

#include <windows.h>

#include <vector>

#include "windows/utf8.h"

// ZarboLink.dll beside this program, by its full path: a bare name would also
// search the current folder. Asked for in UTF-16 with room for the longest
// path Windows has, so that no folder's name or length can cut it short.
std::string defaultLibrary() {
    std::vector<wchar_t> program(32768);
    const DWORD length = GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
    if (length == 0 || length == program.size()) return ZARBOLINK_DEFAULT_LIBRARY;
    const std::string path = utf8(program.data(), static_cast<int>(length));
    return path.substr(0, path.find_last_of("\\/") + 1) + ZARBOLINK_DEFAULT_LIBRARY;
}
