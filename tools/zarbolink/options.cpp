// SPDX-License-Identifier: MIT
#include "options.h"

#include <cctype>

#include "diagnosis.h"
#include "platform.h"

namespace {

// Sorts the command line into options and words in a single pass from left to right. Each option
// takes its value from the same word or from the next one, through small helpers that also refuse
// missing and surplus values. Mistakes leave as UsageError, so a caller gets either complete
// options or none. Settings that depend on several options, such as the folders that go with a
// chosen library, are settled after the last word.
bool isOption(const std::string& word) {
    return word.size() > 1 && word[0] == '-' && !std::isdigit(static_cast<unsigned char>(word[1]));
}

// 1 to 9; past 9, with the system's words on bringing such a port within reach.
int parsePort(const std::string& text) {
    try {
        return parseNumber(text, "port", 1, 9);
    } catch (const UsageError& error) {
        // Parsed again over the full range to learn why the first attempt failed. For 12 the
        // system's advice is added to the message; 0 gets none, and the original error is thrown
        // again.
        const int32_t number = parseNumber(text, "port", INT32_MIN, INT32_MAX);
        const std::string words = number > 9 ? portAboveNineInWords(number) : std::string();
        if (words.empty()) throw;
        throw UsageError(std::string(error.what()) + ": " + words);
    }
}

}  // namespace

void requireArguments(const std::vector<std::string>& words, size_t count, const std::string& what) {
    // words also holds the command, hence the one extra: "led on" has two words for a count of 1.
    // An empty words is not allowed, as words[0] is read for the message.
    if (words.size() != count + 1) throw UsageError(words[0] + " takes " + what);
}

Options parseOptions(int argc, char** argv) {
    Options options;
    options.commandLine.assign(argv, argv + argc);
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (!isOption(word)) {
            options.words.push_back(word);
            // Only the first word counts as the command, so serve as a later argument is an
            // ordinary word.
            if (options.words.size() == 1 && word == "serve") {
                options.serveArguments.assign(argv + i + 1, argv + argc);
                break;
            }
            continue;
        }
        // --name=value and -pN carry their value in the same word.
        std::string attached;
        // Kept apart from the text, so that an empty value as in "--lib=" still counts as given
        // and the next word is not taken in its place.
        bool hasAttached = false;
        // "--port=3" becomes "--port" with "3" attached, and "-p3" becomes "-p" with "3". The
        // second form cannot catch "--port", whose second character is a dash.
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
            // Moves i past the value, so the loop does not read it again as a word. Call it once
            // per option.
            return argv[++i];
        };
        auto flag = [&](bool& target) {
            if (hasAttached) throw UsageError(word + " takes no value");
            target = true;
        };
        // Each scratch folder for the tests, refused where it could make a
        // privileged run write or trust what the user chose.
        auto folder = [&](std::string& target) {
            // The refusal comes before the value is read, so a refused option is reported as such
            // even when its value is missing.
            if (const std::string refusal = folderOptionRefusal(word); !refusal.empty()) throw UsageError(refusal);
            target = value();
            options.folderOptions.push_back(word);
        };
        if (word == "-p" || word == "--port") {
            options.port = parsePort(value());
            options.portGiven = true;
        } else if (word == "--lib") {
            options.library = value();
        } else if (word == "--prefix") {
            folder(options.layout.prefix);
        } else if (word == "--max" || word == "--min") {
            if (!options.readMode.empty() && options.readMode != word.substr(2))
                throw UsageError("sensor takes --max or --min, not both");
            // The flag has no field of its own; the call is there to refuse a value, as in
            // "--max=3".
            bool unused = false;
            flag(unused);
            options.readMode = word.substr(2);
        } else if (word == "--count") {
            options.count = parseNumber(value(), "count", 1, INT32_MAX);
        } else if (word == "--interval") {
            options.intervalMs = parseNumber(value(), "interval", 0, 3600000);
        } else if (word == "--json") {
            flag(options.json);
        } else if ((word == "--list" || word == "--force") && platformCommand("assign") == nullptr) {
            // Without an assign command on this system, its two options are as unknown as any
            // misspelt one.
            throw UsageError("unknown option " + word);
        } else if (word == "--list") {
            flag(options.list);
        } else if (word == "--force") {
            flag(options.force);
        } else if (word == "-h" || word == "--help") {
            flag(options.help);
        } else if (word == "--version") {
            flag(options.version);
        } else if (word == "--assigned-dir") {  // the rest: scratch folders for tests
            folder(options.layout.assignedDirectory);
        } else if (word == "--rules-dir") {
            folder(options.layout.rulesDirectory);
        } else if (word == "--sysfs") {
            folder(options.layout.sysfsRoot);
        } else if (word == "--tty-drivers") {
            folder(options.layout.ttyDrivers);
        } else if (word == "--by-id-dir") {
            folder(options.layout.byIdDirectory);
        } else if (word == "--lock-dir") {
            std::string directory;
            folder(directory);
            // The option replaces the whole list of lock directories with this one instead of
            // adding to it.
            options.layout.lockDirectories = {directory};
        } else {
            throw UsageError("unknown option " + word);
        }
    }
    // The folders of the library chosen, where no option named others.
    if (!options.library.empty()) takeLibraryLayout(options.library, options.folderOptions, options.layout);
    return options;
}
