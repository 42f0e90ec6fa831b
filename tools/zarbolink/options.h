// SPDX-License-Identifier: MIT
// The command line of zarbolink.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Where the serial devices, their stable names and the COM assignments are.
// The defaults are the machine's own; the tests point each at a scratch folder.
struct DeviceLayout {
    std::string prefix = ZARBOLINK_DEVICE_PREFIX;            // COMd is prefix + (d-1)
    std::string assignedDirectory = ZARBOLINK_ASSIGNED_DIR;  // COMd is this/COMd where it exists
    std::string rulesDirectory = "/etc/udev/rules.d";
    std::string sysfsRoot = "/sys";
    std::string byIdDirectory = "/dev/serial/by-id";
};

struct Options {
    int port = 1;
    std::string library;  // empty: the default one
    DeviceLayout layout;
    std::string readMode;  // sensor: empty, "max" or "min"
    long count = -1;       // watch: samples to take, -1 until interrupted
    long intervalMs = 250;
    bool help = false;
    bool version = false;
    bool json = false;                     // ports
    bool list = false;                     // assign --list
    bool force = false;                    // assign over another device's assignment
    std::vector<std::string> words;        // the command and its arguments
    std::vector<std::string> commandLine;  // as given, for the sudo hint
};

// Options may stand anywhere, as "--name value", "--name=value" or "-pN"; a
// word such as -1 is an argument, not an option. Throws UsageError.
Options parseOptions(int argc, char** argv);
// Decimal, or hexadecimal after 0x, from lowest to highest; what names the
// number in the message. Throws UsageError when it is not such a number.
int32_t parseNumber(const std::string& text, const std::string& what, int64_t lowest, int64_t highest);
// "COM1" to "COM9" (any case) as 1 to 9; throws UsageError otherwise.
int parseComName(const std::string& text);
