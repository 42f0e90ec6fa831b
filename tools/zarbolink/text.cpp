// SPDX-License-Identifier: MIT
#include "text.h"

#include <cstdio>

namespace {

// The length of the UTF-8 sequence that starts at text[at] (a byte from
// 0x80), 0 where none does: a stray byte, a cut sequence, an overlong form, a
// surrogate or a code point past U+10FFFF.
size_t sequenceLength(const std::string& text, size_t at) {
    const auto byte = [&](size_t k) { return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0; };
    const unsigned char lead = byte(0);
    if (lead < 0xC2 || lead > 0xF4) return 0;
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    const unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    if (byte(1) < low || byte(1) > high) return 0;
    for (size_t k = 2; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80) return 0;
    }
    return length;
}

}  // namespace

std::string jsonString(const std::string& text) {
    std::string quoted = "\"";
    for (size_t at = 0; at < text.size(); ++at) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c >= 0x80) {
            // JSON is UTF-8: a byte that is not, as sysfs may hold, becomes U+FFFD.
            const size_t length = sequenceLength(text, at);
            if (length == 0) {
                quoted += "\\ufffd";
            } else {
                quoted.append(text, at, length);
                at += length - 1;
            }
        } else if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            quoted += escaped;
        } else {
            quoted += static_cast<char>(c);
        }
    }
    return quoted + '"';
}

std::string escaped(const std::string& text) {
    std::string shown;
    for (const unsigned char c : text) {
        if (c == '\\') {
            shown += "\\\\";
        } else if (c >= 0x20 && c < 0x7f) {
            shown += static_cast<char>(c);
        } else {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", c);
            shown += code;
        }
    }
    return shown;
}

std::string jsonStringOrNull(const std::string& text) { return text.empty() ? "null" : jsonString(text); }
