// SPDX-License-Identifier: MIT
#include "arguments.h"

#include <cctype>
#include <charconv>

namespace {

std::string rangeText(int64_t lowest, int64_t highest) {
    return std::to_string(lowest) + " to " + std::to_string(highest);
}

}  // namespace

int32_t parseNumber(const std::string& text, const std::string& what, int64_t lowest, int64_t highest) {
    const bool negative = !text.empty() && text[0] == '-';
    const std::string digits = negative ? text.substr(1) : text;
    // A bare "0x" is too short to count as hex, so it is read as decimal, stops at the x and is
    // refused below.
    const bool hex = digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
    const char* first = digits.data() + (hex ? 2 : 0);
    const char* last = digits.data() + digits.size();
    int64_t value = 0;
    const auto [end, error] = std::from_chars(first, last, value, hex ? 16 : 10);
    // An overflowing number still has end at last, so it passes here and gets the range message
    // instead. The isxdigit test refuses a second minus, which from_chars would accept, as in
    // "--5" or "0x-5".
    if (first == last || end != last || (error != std::errc() && error != std::errc::result_out_of_range) ||
        !std::isxdigit(static_cast<unsigned char>(*first)))
        throw UsageError(what + " must be a number: " + text);
    if (negative) value = -value;
    // On overflow value stays 0, which may lie in range, so error is tested too.
    if (error == std::errc::result_out_of_range || value < lowest || value > highest)
        throw UsageError(what + " must be " + rangeText(lowest, highest) + ", not " + text);
    return static_cast<int32_t>(value);
}

int parseComName(const std::string& text) {
    // The length test comes first, so text[3] exists and "COM10" is refused.
    if (text.size() == 4 && (text.compare(0, 3, "COM") == 0 || text.compare(0, 3, "com") == 0) && text[3] >= '1' &&
        text[3] <= '9')
        return text[3] - '0';
    throw UsageError("a COM number is COM1 to COM9, not " + text);
}
