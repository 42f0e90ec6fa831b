// SPDX-License-Identifier: MIT
#include "gate.h"

#include <iostream>

#include "options.h"

namespace {

// Origins told about; past this many, refusals are no longer printed, so a
// program that makes up origins cannot fill the terminal or the memory.
constexpr size_t toldLimit = 64;

}  // namespace

Gate::Gate(std::vector<std::string> allowedOrigins) : allowedOrigins_(std::move(allowedOrigins)) {}

bool Gate::hostAllowed(std::string_view host) const {
    const std::string port = ":" + std::to_string(port_);
    for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) {
        if (host == name + port) return true;
    }
    return false;
}

bool Gate::originAllowed(std::string_view origin, bool present) const {
    if (!present) return true;
    if (hostAllowed(origin.substr(0, 7) == "http://" ? origin.substr(7) : std::string_view())) return true;
    for (const std::string& allowed : allowedOrigins_) {
        if (origin == allowed) return true;
    }
    return false;
}

void Gate::tellRefused(std::string_view origin) {
    if (told_.size() >= toldLimit || told_.find(origin) != told_.end()) return;
    told_.emplace(origin);
    // Only an origin of the form --allow-origin takes is printed: it is
    // plain ASCII, so a header's bytes cannot reach the terminal as controls.
    const std::string text(origin);
    if (isOrigin(text)) {
        std::cerr << "zarbolink serve: refused a WebSocket of a page from " << text
                  << "; to let it drive the board, start with --allow-origin " << text << '\n';
    } else {
        std::cerr << "zarbolink serve: refused a WebSocket of a page whose origin --allow-origin cannot name"
                  << (text == "null" ? " (null: a page opened from a file; serve it over http)" : "") << '\n';
    }
}
