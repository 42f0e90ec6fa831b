// SPDX-License-Identifier: MIT
// What the host may rely on for each export, written down independently of
// the library: its arguments, the frame it writes, the reply it reads and
// every result it may return. Fuzzer, soak and fault tests judge by this.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace contract {

using Bytes = std::vector<uint8_t>;

// The form of the reply decides how many bytes a call may consume, through byteBound, and none
// marks an export that is not a board command.
enum class Reply { none, headerOnly, acknowledged, value };
// Says how allowed checks a result that is not a listed failure: exactly 1, a reading from 0 to
// 65535, exactly 0, or the sum of the two arguments.
enum class Success { one, reading, zero, sum };

struct Export {
    const char* name;
    int arity;
    Reply reply;
    Success success;
    // Exact codes this export may return on failure; an empty list means only the success rule can
    // accept a result.
    std::vector<int32_t> failures;
    // The frame a board command writes for its argument; empty when its range
    // check refuses the argument or the export writes nothing.
    Bytes (*frame)(int32_t argument);
};

// For exports that write nothing. It ignores its argument, so connect shares it with exports that
// take none.
inline Bytes none(int32_t) { return {}; }
inline Bytes shortFrame(uint8_t command) { return {0x54, 0xFE, command}; }
inline Bytes longFrame(uint8_t command, uint8_t parameter) { return {0x54, 0xFE, command, parameter}; }
// Commands for neighbouring sensors lie 4 apart, leaving the low two bits for the mode: sensor 8
// with mode 2 gives 0x20 + 28 + 2 = 0x3E. The range check comes first because a number outside 1
// to 8 must yield no frame.
inline Bytes sensorFrame(int32_t number, uint8_t mode) {
    if (number < 1 || number > 8) return {};
    return shortFrame(static_cast<uint8_t>(0x20 + (number - 1) * 4 + mode));
}

// -111 appears in this list alone, since only these commands go on to look for an acknowledge
// after the header.
inline const std::vector<int32_t> acknowledgedFailures{-104, -107, -108, -109, -111, -112};
inline const std::vector<int32_t> headerOnlyFailures{-104, -107, -108, -109, -112};
inline const std::vector<int32_t> sensorFailures{-210, -104, -107, -108, -109, -112};

// Built on the first call and kept for the whole run, so references to its entries stay valid. The
// fuzzer picks an entry by index modulo the table size, so reordering or adding entries changes
// what a stored input means.
inline const std::vector<Export>& exports() {
    static const std::vector<Export> table{
        {"beep", 0, Reply::acknowledged, Success::one, acknowledgedFailures,
         [](int32_t) { return longFrame(0xC4, 0); }},
        {"connect", 1, Reply::none, Success::one, {-101, -102, -103, -105, -106}, none},
        {"doAdd", 2, Reply::none, Success::sum, {}, none},
        {"ledOff", 0, Reply::acknowledged, Success::one, acknowledgedFailures,
         [](int32_t) { return longFrame(0xC1, 0); }},
        {"ledOn", 0, Reply::acknowledged, Success::one, acknowledgedFailures,
         [](int32_t) { return longFrame(0xC0, 0); }},
        {"motorCoast", 0, Reply::headerOnly, Success::one, headerOnlyFailures,
         [](int32_t) { return shortFrame(0x54); }},
        {"motorOff", 0, Reply::headerOnly, Success::one, headerOnlyFailures, [](int32_t) { return shortFrame(0x44); }},
        {"motorOn", 0, Reply::headerOnly, Success::one, headerOnlyFailures, [](int32_t) { return shortFrame(0x40); }},
        {"motorRd", 0, Reply::headerOnly, Success::one, headerOnlyFailures, [](int32_t) { return shortFrame(0x48); }},
        {"motorThatway", 0, Reply::headerOnly, Success::one, headerOnlyFailures,
         [](int32_t) { return shortFrame(0x50); }},
        {"motorThisway", 0, Reply::headerOnly, Success::one, headerOnlyFailures,
         [](int32_t) { return shortFrame(0x4C); }},
        {"ping", 0, Reply::acknowledged, Success::one, acknowledgedFailures, [](int32_t) { return shortFrame(0x00); }},
        {"sensor", 1, Reply::value, Success::reading, sensorFailures, [](int32_t n) { return sensorFrame(n, 0); }},
        {"sensorMax", 1, Reply::value, Success::reading, sensorFailures, [](int32_t n) { return sensorFrame(n, 1); }},
        {"sensorMin", 1, Reply::value, Success::reading, sensorFailures, [](int32_t n) { return sensorFrame(n, 2); }},
        {"setMotorPower",
         1,
         Reply::headerOnly,
         Success::one,
         {-115, -104, -107, -108, -109, -112},
         [](int32_t level) {
             // Levels 0 to 7 map to 0x60 to 0x7C in steps of 4; other levels give the empty frame
             // that goes with -115.
             return level < 0 || level > 7 ? Bytes{} : shortFrame(static_cast<uint8_t>(0x60 + level * 4));
         }},
        {"talk2Motor", 1, Reply::headerOnly, Success::one, headerOnlyFailures,
         [](int32_t parameter) { return longFrame(0x80, static_cast<uint8_t>(parameter & 0xFF)); }},
        {"version", 0, Reply::none, Success::one, {}, none},
        {"close", 0, Reply::none, Success::zero, {}, none},
    };
    return table;
}

// The name must be in the table, because the search result is dereferenced directly.
inline const Export& find(const std::string& name) {
    const auto& table = exports();
    return *std::find_if(table.begin(), table.end(), [&](const Export& e) { return name == e.name; });
}

inline bool isBoardCommand(const Export& e) { return e.reply != Reply::none; }

// Listed failures are accepted before the success rule is tried. The two arguments matter only for
// a sum.
inline bool allowed(const Export& e, int32_t result, int32_t first = 0, int32_t second = 0) {
    if (std::find(e.failures.begin(), e.failures.end(), result) != e.failures.end()) return true;
    switch (e.success) {
        case Success::one: return result == 1;
        case Success::reading: return result >= 0 && result <= 65535;
        case Success::zero: return result == 0;
        case Success::sum:
            // Adding as unsigned makes overflow wrap instead of being undefined: 2147483647 + 1
            // must come back as -2147483648.
            return result == static_cast<int32_t>(static_cast<uint32_t>(first) + static_cast<uint32_t>(second));
    }
    return false;
}

// Most bytes one exchange may take from the input: a header search reads at
// most 514, then 11 while awaiting the acknowledge or the 2 data bytes.
constexpr size_t headerSearchBound = 514;
constexpr size_t acknowledgeBound = 11;
constexpr size_t valueBytes = 2;

// The bounds are totals for one call: 514 for a header alone, 525 with an acknowledge, 516 with a
// value.
inline size_t byteBound(Reply reply) {
    switch (reply) {
        case Reply::none: return 0;
        case Reply::headerOnly: return headerSearchBound;
        case Reply::acknowledged: return headerSearchBound + acknowledgeBound;
        case Reply::value: return headerSearchBound + valueBytes;
    }
    return 0;
}

}  // namespace contract
