// SPDX-License-Identifier: MIT
// The pieces of a command line that the tools read alike.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Decimal, or hexadecimal after 0x, from lowest to highest; what names the
// number in the message. Throws UsageError when it is not such a number.
int32_t parseNumber(const std::string& text, const std::string& what, int64_t lowest, int64_t highest);
// "COM1" to "COM9" (any case) as 1 to 9; throws UsageError otherwise.
int parseComName(const std::string& text);
