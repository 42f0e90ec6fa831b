// SPDX-License-Identifier: MIT
// Text from devices and the system, made safe to print.
#pragma once

#include <string>

// text as a JSON string, quotes included; control bytes as \u00NN, and
// each byte that is not part of valid UTF-8 as \ufffd.
std::string jsonString(const std::string& text);
// jsonString(text), or null when text is empty.
std::string jsonStringOrNull(const std::string& text);
// A device's own words for a terminal: printable ASCII as it is, a backslash
// doubled, any other byte as \xNN, so that no control sequence gets through.
std::string escaped(const std::string& text);
