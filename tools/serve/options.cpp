#include "options.h"

#include <charconv>
#include <regex>

const char* const serveUsageText = R"(usage: zarbolink serve [--port 8650] [--com N] [--allow-origin ORIGIN]... [--lib FILE]

Serves the dashboard and a JSON-RPC 2.0 WebSocket (/rpc) on 127.0.0.1 and ::1.
  --port N              TCP port (default 8650; 0 picks a free one)
  --com N               open COMn at start (the dashboard can open one later)
  --allow-origin ORIGIN also accept WebSocket connections from pages of this
                        exact origin, e.g. https://blocks.example.org
  --lib FILE            the ZarboLink library to load (default: the installed
                        one, else the one of this build)
)";

namespace {

long number(const std::string& text, long low, long high, const std::string& what) {
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        throw ServeUsageError(what + " must be a number from " + std::to_string(low) + " to " + std::to_string(high));
    return value;
}

// An origin as a browser sends it: scheme, host, optional port; no path, no wildcard.
std::string origin(const std::string& text) {
    static const std::regex form(R"(^[a-z][a-z0-9+.-]*://(\[[0-9a-fA-F:.]+\]|[A-Za-z0-9.-]+)(:[0-9]{1,5})?$)");
    if (!std::regex_match(text, form)) throw ServeUsageError("--allow-origin takes scheme://host[:port], e.g. https://example.org");
    return text;
}

}  // namespace

ServeOptions parseServeOptions(int argc, char** argv) {
    ServeOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw ServeUsageError(option + " needs a value");
            return argv[++i];
        };
        if (option == "--port") options.port = static_cast<uint16_t>(number(value(), 0, 65535, "--port"));
        else if (option == "--com") options.com = static_cast<int32_t>(number(value(), 1, 255, "--com"));
        else if (option == "--allow-origin") options.allowedOrigins.push_back(origin(value()));
        else if (option == "--lib") options.library = value();
        else if (option == "-h" || option == "--help") options.help = true;
        else throw ServeUsageError("unknown option " + option);
    }
    return options;
}
