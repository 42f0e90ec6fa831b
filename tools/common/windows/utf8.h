// SPDX-License-Identifier: MIT
// Windows hands out file names and the command line in UTF-16; the tools keep
// text in UTF-8, which the loader header takes back to UTF-16.
#pragma once

#include <windows.h>

#include <string>

// text in UTF-8; an unpaired surrogate becomes U+FFFD.
inline std::string utf8(const wchar_t* text, int length = -1) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string converted(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, converted.data(), size, nullptr, nullptr);
    // Counted with the terminating null when length is -1.
    if (length < 0) converted.pop_back();
    return converted;
}
