// SPDX-License-Identifier: MIT
// Windows's half of zarbolink: the COM ports as Device Manager names them.
// Windows assigns the COM numbers itself, so assign and unassign are Linux's
// alone, and so is serve, which the Windows zip does not carry.
#include <io.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "diagnosis.h"
#include "platform.h"
#include "ports.h"
#include "text.h"
#include "windows/utf8.h"

namespace {

// Printable as it is, but no control byte reaches the console.
std::string withoutControls(const std::string& text) {
    std::string shown;
    for (const unsigned char c : text) shown += c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
    return shown;
}

}  // namespace

PlatformCommand platformCommand(const std::string&) { return nullptr; }

std::string platformCommandHelp(const std::string& command) {
    if (command != "ports") return {};
    return "ports [--json]\n"
           "    list the COM ports of this machine with the names Device Manager shows under\n"
           "    Ports (COM & LPT) and the system's device behind each; --json for scripts\n";
}

std::string folderOptionRefusal(const std::string& option) { return "unknown option " + option; }

std::string folderOptionsHelp() { return {}; }

std::string defaultLibraryHelp() {
    return "(default: ZarboLink.dll\n"
           "                       beside zarbolink.exe)";
}

int showPorts(const Options& options) {
    const std::vector<ComPort> ports = listComPorts();
    if (options.json) {
        std::cout << '[';
        const char* separator = "";
        for (const ComPort& port : ports) {
            std::cout << separator << "\n  {\"com\": " << port.number
                      << ", \"name\": " << jsonStringOrNull(port.friendlyName)
                      << ", \"device\": " << jsonStringOrNull(port.device)
                      << ", \"reachable\": " << (port.number <= 9 ? "true" : "false") << '}';
            separator = ",";
        }
        std::cout << (ports.empty() ? "]\n" : "\n]\n");
        return succeeded;
    }
    if (ports.empty()) {
        std::cerr << "zarbolink: no COM port found (Device Manager lists them under Ports (COM & LPT))\n";
        return failed;
    }
    for (const ComPort& port : ports) {
        std::cout << "COM" << port.number << ':';
        const char* separator = " ";
        for (const std::string* text : {&port.friendlyName, &port.device}) {
            if (text->empty()) continue;
            std::cout << separator << withoutControls(*text);
            separator = ", ";
        }
        std::cout << '\n';
        if (port.number > 9) std::cout << "    " << portAboveNineInWords(port.number) << '\n';
    }
    return succeeded;
}

void onInterrupt(void (*handler)(int)) { std::signal(SIGINT, handler); }

bool outputIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

// The entry point with the command line in UTF-16 (linked with -municode).
extern "C" int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> words;
    for (int i = 0; i < argc; ++i) words.push_back(utf8(argv[i]));
    std::vector<char*> pointers;
    for (std::string& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return runZarbolink(argc, pointers.data());
}
