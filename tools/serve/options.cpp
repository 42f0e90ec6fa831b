// SPDX-License-Identifier: MIT
#include "options.h"

#include <algorithm>
#include <cctype>
#include <charconv>

// Turns the command line into a ServeOptions and holds the usage text that goes with it.
// parseServeOptions walks the arguments once and passes numbers and origins through a checker
// before storing them, while the library path is taken as given. Every refusal leaves as a
// ServeUsageError, so a caller never gets half-read options back.
const char* const serveUsageText =
    R"(usage: zarbolink serve [--http-port 8650] [--com N] [--allow-origin ORIGIN]... [--lib FILE]

Serves the dashboard and a JSON-RPC 2.0 WebSocket (/rpc) on 127.0.0.1 and ::1.
  --http-port N         TCP port (default 8650; 0 picks a free one); --port N
                        is its old spelling and still works
  --com N               open COMn (1 to 9) at start (the dashboard can open
                        one later)
  --allow-origin ORIGIN also accept WebSocket connections from pages of this
                        exact origin, e.g. https://blocks.example.org
  --lib FILE            the ZarboLink library to load (default: the installed
                        one, else the one of this build)
)";

namespace {

// Both bounds are inclusive, and the callers' narrowing casts rely on them. from_chars skips no
// blanks and takes no plus sign; the end test refuses leftovers, so "80x" fails although 80 was
// read.
long number(const std::string& text, long low, long high, const std::string& what) {
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        throw ServeUsageError(what + " must be a number from " + std::to_string(low) + " to " + std::to_string(high));
    return value;
}

bool isSchemeCharacter(char c) {
    return std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '+' ||
           c == '.' || c == '-';
}

bool isHostCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
}

bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

std::string origin(const std::string& text) {
    if (!isOrigin(text)) throw ServeUsageError("--allow-origin takes scheme://host[:port], e.g. https://example.org");
    return text;
}

}  // namespace

bool isOrigin(const std::string& text) {
    const size_t separator = text.find("://");
    if (separator == std::string::npos) return false;
    const std::string scheme = text.substr(0, separator);
    std::string host = text.substr(separator + 3);
    // A port is digits after the last colon; the colons of [::1] are the host's.
    const size_t colon = host.rfind(':');
    if (colon != std::string::npos && host.find(']', colon) == std::string::npos) {
        const std::string port = host.substr(colon + 1);
        if (port.empty() || !std::all_of(port.begin(), port.end(), isDigit)) return false;
        host.erase(colon);
    }
    // A slash, an @ or a * is no host character, which is what refuses a path, a user or a
    // wildcard.
    return !scheme.empty() && std::islower(static_cast<unsigned char>(scheme[0])) &&
           std::all_of(scheme.begin(), scheme.end(), isSchemeCharacter) && !host.empty() &&
           std::all_of(host.begin(), host.end(), isHostCharacter);
}

ServeOptions parseServeOptions(int argc, char** argv) {
    ServeOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Moves i onto the value, so the loop's own step then goes past it. The next argument is
        // taken whatever it looks like, even another option.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw ServeUsageError(option + " needs a value");
            return argv[++i];
        };
        // --port is the old spelling, kept for the scripts that use it.
        if (option == "--http-port" || option == "--port")
            options.port = static_cast<uint16_t>(number(value(), 0, 65535, option));
        else if (option == "--com") options.com = static_cast<int32_t>(number(value(), 1, 9, "--com"));
        else if (option == "--allow-origin") options.allowedOrigins.push_back(origin(value()));
        else if (option == "--lib") options.library = value();
        else if (option == "-h" || option == "--help") options.help = true;
        else throw ServeUsageError("unknown option " + option);
    }
    return options;
}
