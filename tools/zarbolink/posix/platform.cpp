// SPDX-License-Identifier: MIT
// Linux's half of zarbolink: sysfs for the ports, udev for assign, the
// bridge beside the tool for serve.
#include "platform.h"

#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <utility>

#include "assign.h"
#include "forward.h"
#include "ports.h"
#include "portsOutput.h"

namespace {

// Serves both assign and unassign, told apart by words[0], the command itself. The argument counts
// leave that word out, and each check stands before words[1] or words[2] is read.
int runAssignment(const Options& options) {
    const std::vector<std::string>& words = options.words;
    // --list is looked at only for assign and comes first, because that form takes no COM number
    // or device.
    if (words[0] == "assign" && options.list) {
        requireArguments(words, 0, "no argument with --list");
        return listAssignments(options.layout, std::cout);
    }
    if (words[0] == "unassign") {
        requireArguments(words, 1, "a COM number, e.g. COM3");
        return unassignPort(options, parseComName(words[1]), std::cout, std::cerr);
    }
    requireArguments(words, 2, "a COM number and a device, e.g. COM3 /dev/ttyUSB0");
    return assignPort(options, parseComName(words[1]), words[2], std::cout, std::cerr);
}

// The usage texts platformCommandHelp searches by name. A new command needs an entry here and a
// branch in platformCommand; ports has only the entry, as showPorts does its work.
// ZARBOLINK_ASSIGNED_DIR is joined to its neighbours by the compiler, so it must be a string
// literal.
const std::pair<const char*, const char*> helps[] = {
    {"ports",
     "ports [--json]\n"
     "    list the serial devices of this machine (from /sys/class/tty) with their USB identity,\n"
     "    stable name and the COM number that reaches each; --json for scripts\n"},
    {"assign",
     "assign COMd DEVICE [--force]\n"
     "    make COMd (COM1 to COM9) open DEVICE, e.g. assign COM3 /dev/ttyUSB0. Without root, for\n"
     "    this user only: a link in ~/.config/zarbolink (or $XDG_CONFIG_HOME/zarbolink) to the\n"
     "    adapter's stable name. As root, for everyone: a udev rule keyed on the adapter so that\n"
     "    " ZARBOLINK_ASSIGNED_DIR "/COMd follows it (group dialout, mode 0660), which ModemManager\n"
     "    leaves alone and which sets an FTDI adapter's latency timer to 1 ms. --force takes COMd\n"
     "    from another device.\n"
     "  assign --list\n    show the assigned COM numbers\n"},
    {"unassign", "unassign COMd\n    remove the assignment of COMd (this user's; as root, the system's)\n"},
    {"serve",
     "serve [--http-port 8650] [--com N] [--allow-origin ORIGIN]...\n"
     "    a dashboard and a WebSocket bridge to the board for web pages, on 127.0.0.1 only;\n"
     "    -p N and --lib FILE before serve are its --com N and --lib FILE; after serve,\n"
     "    --port N is the old spelling of --http-port\n"},
};

}  // namespace

PlatformCommand platformCommand(const std::string& command) {
    // One function serves both names and reads the command word again to choose between them.
    if (command == "assign" || command == "unassign") return runAssignment;
    if (command == "serve") return forwardToServe;
    return nullptr;
}

std::string platformCommandHelp(const std::string& command) {
    for (const auto& [name, help] : helps) {
        // command is a std::string, so this compares the text and not the pointers.
        if (command == name) return help;
    }
    return {};
}

std::string folderOptionRefusal(const std::string& option) {
    // The refusal starts with the option's own name, so one text serves for whichever option was
    // given.
    return runsWithRaisedPrivileges() ? option + " is for tests and refused with raised privileges" : std::string();
}

std::string folderOptionsHelp() {
    return "  --prefix PATH        where the library's unassigned COM numbers lead: COMd is\n"
           "                       PATH followed by d-1 (default " ZARBOLINK_DEVICE_PREFIX
           "); it changes the\n"
           "                       names shown, never what the library opens\n";
}

std::string defaultLibraryHelp() {
    return "(default: the installed\n"
           "                       one, else the one of this build)";
}

int showPorts(const Options& options) {
    const std::vector<SerialDevice> devices = listSerialDevices(options.layout);
    // JSON is handled before the test for an empty list, so a script gets [] and a success status.
    // The plain form reports an empty list on standard error with a failure status and leaves
    // standard output empty.
    if (options.json) {
        printPortsJson(std::cout, devices);
        return succeeded;
    }
    if (devices.empty()) {
        std::cerr << "zarbolink: no serial device found\n";
        return failed;
    }
    printPorts(std::cout, devices, options.layout);
    return succeeded;
}

void onInterrupt(void (*handler)(int)) {
    // The braces zero the flags and the mask. Without SA_RESTART, a blocking call such as read can
    // return with EINTR when the signal arrives, which lets a waiting loop notice it. The handler
    // runs in signal context, so it may call only async-signal-safe functions.
    struct sigaction action {};
    action.sa_handler = handler;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool outputIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

// Linux passes the words as plain bytes, so they go on without conversion.
int main(int argc, char** argv) { return runZarbolink(argc, argv); }
