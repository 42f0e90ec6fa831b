// SPDX-License-Identifier: MIT
#include "help.h"

#include <utility>

#include "platform.h"

namespace {

// Each command with its synopsis and what it does; nullptr where the system's
// half of the tool says, and has it at all.
const std::pair<const char*, const char*> commands[] = {
    {"ping", "ping\n    ask the board to answer\n"},
    {"beep", "beep\n    sound the beeper\n"},
    {"led", "led on|off\n    switch the user LED\n"},
    {"sensor",
     "sensor N [--max|--min]\n    print the reading of sensor N (1 to 8), or its running maximum or minimum\n"},
    {"motor", "motor on|off|reverse|thisway|thatway|coast\n    drive the motor\n"},
    {"power", "power P\n    set the motor power, 0 to 7\n"},
    {"talk", "talk M\n    send the motor selection byte M, 0 to 255\n"},
    {"watch",
     "watch [--count N] [--interval MS]\n"
     "    show all eight sensors until Ctrl-C, or N samples (N from 1), MS apart (default 250)\n"},
    {"ports", nullptr},
    {"find", "find\n    ping every COM number the library can reach and name the device behind each\n"},
    {"assign", nullptr},
    {"unassign", nullptr},
    {"serve", nullptr},
};

// Composes the usage texts from one table of commands, whose null entries are filled in by the
// platform's half of the tool. An empty text from there means that the command does not exist on
// this system: the full usage then leaves it out, and the lookup of a single command treats it
// like an unknown name.
std::string helpOf(const char* name, const char* help) { return help != nullptr ? help : platformCommandHelp(name); }

}  // namespace

std::string usageText() {
    const std::string folderOptions = folderOptionsHelp();
    // An empty folder help also drops --prefix from the synopsis, so the usage line and the option
    // list agree.
    std::string text = "usage: zarbolink [-p N] [--lib FILE]" +
                       std::string(folderOptions.empty() ? "" : " [--prefix PATH]") +
                       " COMMAND [ARGUMENTS]\n"
                       "       zarbolink COMMAND --help | --help | --version\n\nCommands:\n";
    for (const auto& [name, help] : commands) {
        const std::string shown = helpOf(name, help);
        if (!shown.empty()) text += "  " + shown;
    }
    text += R"(
Options:
  -p N, -pN, --port N, --port=N
                       COM port number, 1 to 9 (default 1)
  --lib FILE           the ZarboLink library to load )";
    // The literal above ends in the middle of the --lib line, and the default library's text
    // completes it.
    return text + defaultLibraryHelp() + "\n" + folderOptions;
}

std::string commandHelp(const std::string& command) {
    for (const auto& [name, help] : commands) {
        if (command != name) continue;
        const std::string shown = helpOf(name, help);
        // The empty text is returned without the usage prefix, because callers take empty to mean
        // an unknown command.
        return shown.empty() ? shown : "usage: zarbolink [-p N] " + shown;
    }
    return {};
}
