// SPDX-License-Identifier: MIT
// Command line of zarbolink-serve.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

struct ServeOptions {
    uint16_t port = 8650;                     // --http-port; 0: any free port (printed at start)
    int32_t com = 0;                          // COM number (1-9) to open at start, 0: none
    std::vector<std::string> allowedOrigins;  // exact origins besides our own
    std::string library;                      // library file, empty: the default choice
    bool help = false;
};

struct ServeUsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Parses argv. Throws ServeUsageError for an unknown option, a missing or bad
// value, or an origin that is not scheme://host[:port].
ServeOptions parseServeOptions(int argc, char** argv);

// Whether `text` is an origin as a browser sends it and --allow-origin takes
// it: a lower-case scheme, "://", a host (a name or a bracketed address) and an
// optional ":port"; no path, no user, no wildcard.
bool isOrigin(const std::string& text);

extern const char* const serveUsageText;
