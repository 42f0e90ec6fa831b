#include "options.h"

#include <cctype>
#include <charconv>

namespace {

bool isOption(const std::string& word) {
    return word.size() > 1 && word[0] == '-' && !std::isdigit(static_cast<unsigned char>(word[1]));
}

}  // namespace

int32_t parseNumber(const std::string& text, const std::string& what) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* first = text.data() + (hex ? 2 : 0);
    const char* last = text.data() + text.size();
    int32_t value = 0;
    const auto [end, error] = std::from_chars(first, last, value, hex ? 16 : 10);
    if (error != std::errc() || end != last || first == last) throw UsageError(what + " must be a number: " + text);
    return value;
}

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (!isOption(word)) {
            options.words.push_back(word);
            continue;
        }
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw UsageError(word + " needs a value");
            return argv[++i];
        };
        if (word == "-p" || word == "--port") {
            options.port = parseNumber(value(), "port");
            if (options.port < 1 || options.port > 9) throw UsageError("port must be 1 to 9 (COM1 to COM9)");
        } else if (word == "--lib") {
            options.library = value();
        } else if (word == "--prefix") {
            options.prefix = value();
        } else if (word == "--max" || word == "--min") {
            options.readMode = word.substr(2);
        } else if (word == "--count") {
            options.count = parseNumber(value(), "count");
        } else if (word == "--interval") {
            options.intervalMs = parseNumber(value(), "interval");
        } else if (word == "-h" || word == "--help") {
            options.help = true;
        } else {
            throw UsageError("unknown option " + word);
        }
    }
    return options;
}
