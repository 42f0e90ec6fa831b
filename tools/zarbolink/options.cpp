// SPDX-License-Identifier: MIT
#include "options.h"

#include <cctype>
#include <charconv>

namespace {

bool isOption(const std::string& word) {
    return word.size() > 1 && word[0] == '-' && !std::isdigit(static_cast<unsigned char>(word[1]));
}

std::string rangeText(int64_t lowest, int64_t highest) {
    return std::to_string(lowest) + " to " + std::to_string(highest);
}

}  // namespace

int32_t parseNumber(const std::string& text, const std::string& what, int64_t lowest, int64_t highest) {
    const bool negative = !text.empty() && text[0] == '-';
    const std::string digits = negative ? text.substr(1) : text;
    const bool hex = digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
    const char* first = digits.data() + (hex ? 2 : 0);
    const char* last = digits.data() + digits.size();
    int64_t value = 0;
    const auto [end, error] = std::from_chars(first, last, value, hex ? 16 : 10);
    if (first == last || end != last || (error != std::errc() && error != std::errc::result_out_of_range) ||
        !std::isxdigit(static_cast<unsigned char>(*first)))
        throw UsageError(what + " must be a number: " + text);
    if (negative) value = -value;
    if (error == std::errc::result_out_of_range || value < lowest || value > highest)
        throw UsageError(what + " must be " + rangeText(lowest, highest) + ", not " + text);
    return static_cast<int32_t>(value);
}

int parseComName(const std::string& text) {
    if (text.size() == 4 && (text.compare(0, 3, "COM") == 0 || text.compare(0, 3, "com") == 0) && text[3] >= '1' &&
        text[3] <= '9')
        return text[3] - '0';
    throw UsageError("a COM number is COM1 to COM9, not " + text);
}

Options parseOptions(int argc, char** argv) {
    Options options;
    options.commandLine.assign(argv, argv + argc);
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (!isOption(word)) {
            options.words.push_back(word);
            continue;
        }
        // --name=value and -pN carry their value in the same word.
        std::string attached;
        bool hasAttached = false;
        if (const size_t equals = word.find('='); word.rfind("--", 0) == 0 && equals != std::string::npos) {
            attached = word.substr(equals + 1);
            word.erase(equals);
            hasAttached = true;
        } else if (word.size() > 2 && word.rfind("-p", 0) == 0) {
            attached = word.substr(2);
            word = "-p";
            hasAttached = true;
        }
        auto value = [&]() -> std::string {
            if (hasAttached) return attached;
            if (i + 1 >= argc) throw UsageError(word + " needs a value");
            return argv[++i];
        };
        auto flag = [&](bool& target) {
            if (hasAttached) throw UsageError(word + " takes no value");
            target = true;
        };
        if (word == "-p" || word == "--port") {
            options.port = parseNumber(value(), "port", 1, 9);
        } else if (word == "--lib") {
            options.library = value();
        } else if (word == "--prefix") {
            options.layout.prefix = value();
        } else if (word == "--max" || word == "--min") {
            if (!options.readMode.empty() && options.readMode != word.substr(2))
                throw UsageError("sensor takes --max or --min, not both");
            bool unused = false;
            flag(unused);
            options.readMode = word.substr(2);
        } else if (word == "--count") {
            options.count = parseNumber(value(), "count", 1, INT32_MAX);
        } else if (word == "--interval") {
            options.intervalMs = parseNumber(value(), "interval", 0, 3600000);
        } else if (word == "--json") {
            flag(options.json);
        } else if (word == "--list") {
            flag(options.list);
        } else if (word == "--force") {
            flag(options.force);
        } else if (word == "-h" || word == "--help") {
            flag(options.help);
        } else if (word == "--version") {
            flag(options.version);
        } else if (word == "--assigned-dir") {  // the rest: scratch folders for tests
            options.layout.assignedDirectory = value();
        } else if (word == "--rules-dir") {
            options.layout.rulesDirectory = value();
        } else if (word == "--sysfs") {
            options.layout.sysfsRoot = value();
        } else if (word == "--by-id-dir") {
            options.layout.byIdDirectory = value();
        } else {
            throw UsageError("unknown option " + word);
        }
    }
    return options;
}
