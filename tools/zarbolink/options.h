// The command line of zarbolink.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Options {
    int port = 1;
    std::string library;  // empty: the default one
    std::string prefix = ZARBOLINK_DEVICE_PREFIX;
    std::string readMode;  // sensor: empty, "max" or "min"
    long count = -1;       // watch: samples to take, -1 until interrupted
    long intervalMs = 250;
    bool help = false;
    std::vector<std::string> words;  // the command and its arguments
};

// Options may stand anywhere; a word such as -1 is an argument, not an option.
Options parseOptions(int argc, char** argv);
// Decimal, or hexadecimal after 0x; what names the number in the message.
int32_t parseNumber(const std::string& text, const std::string& what);
