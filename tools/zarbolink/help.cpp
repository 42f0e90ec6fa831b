// SPDX-License-Identifier: MIT
#include "help.h"

#include <utility>

namespace {

// Each command with its synopsis and what it does.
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
    {"ports",
     "ports [--json]\n"
     "    list the serial devices of this machine (from /sys/class/tty) with their USB identity,\n"
     "    stable name and the COM number that reaches each; --json for scripts\n"},
    {"find", "find\n    ping every COM number the library can reach and name the device behind each\n"},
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

std::string usageText() {
    std::string text =
        "usage: zarbolink [-p N] [--lib FILE] [--prefix PATH] COMMAND [ARGUMENTS]\n"
        "       zarbolink COMMAND --help | --help | --version\n\nCommands:\n";
    for (const auto& [name, help] : commands) {
        (void)name;
        text += "  " + std::string(help);
    }
    text += R"(
Options:
  -p N, -pN, --port N, --port=N
                       COM port number, 1 to 9 (default 1)
  --lib FILE           the ZarboLink library to load (default: the installed
                       one, else the one of this build)
  --prefix PATH        where the library's unassigned COM numbers lead: COMd is
                       PATH followed by d-1 (default )" ZARBOLINK_DEVICE_PREFIX R"(); it changes the
                       names shown, never what the library opens
)";
    return text;
}

std::string commandHelp(const std::string& command) {
    for (const auto& [name, help] : commands) {
        if (command == name) return "usage: zarbolink [-p N] " + std::string(help);
    }
    return {};
}
