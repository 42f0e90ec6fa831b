// SPDX-License-Identifier: MIT
// Where the library finds the device behind "COMd", and where the tools look
// for what the machine says about serial devices.
#pragma once

#include <string>
#include <vector>

// The folders the tools look in. A default one holds the machine's own
// places; the tests point each at a scratch folder. On Windows, which maps
// COMd itself, every folder is empty and none is looked in.
struct DeviceLayout {
    // The places of the library that loadLibrary loaded, else of the one it
    // would load by default, read from the record that library carries: the
    // user's own assignments (empty where the library ignores them), the
    // system's, then the prefix, and its lock folders.
    DeviceLayout();
    std::string userDirectory;                 // COMd is this/COMd where it exists in any form
    std::string assignedDirectory;             // then this/COMd
    std::string prefix;                        // else prefix + (d-1)
    std::vector<std::string> lockDirectories;  // UUCP lock files, LCK..<device name>
    std::string rulesDirectory = "/etc/udev/rules.d";
    std::string sysfsRoot = "/sys";
    std::string ttyDrivers = "/proc/tty/drivers";  // the kernel's list of tty drivers
    std::string byIdDirectory = "/dev/serial/by-id";
};

// On Linux, sets layout's assigned folder, prefix and lock folders to those of the
// library in file, from the record the library carries (devicePolicy.h);
// false, layout unchanged, when the file has no record (not ours, or older).
bool readLibraryLayout(const std::string& library, DeviceLayout& layout);
// On Linux, the same for the folders that no option of givenOptions ("--prefix",
// "--assigned-dir", "--lock-dir") set: for a library chosen by --lib.
void takeLibraryLayout(const std::string& library, const std::vector<std::string>& givenOptions, DeviceLayout& layout);

// The rest is Linux's alone (posix/layout.cpp).

// Whether this process runs with privileges its user does not have, as the
// library decides it (devicePolicy::runsWithRaisedPrivileges): setuid, setgid,
// capabilities, or root through sudo. Options that point the tools at other
// folders are refused then, and the user's own assignments not followed.
bool runsWithRaisedPrivileges();

// Where "COMd" leads.
struct ComRoute {
    std::string path;    // the name the library opens; empty when none exists
    std::string via;     // "user", "assigned" or "prefix"
    std::string device;  // the device behind path, links resolved; empty when it leads nowhere
    std::string target;  // what a link at path names, made absolute; else path
};

// The user's own folder of assignments as the library finds it: absolute
// $XDG_CONFIG_HOME/zarbolink, else absolute $HOME/.config/zarbolink; empty
// with raised privileges (runsWithRaisedPrivileges) or without either.
std::string userAssignmentDirectory();
// The path the prefix gives COMd, existing or not.
std::string prefixPathFor(const DeviceLayout& layout, int number);
// The system's assigned name of COMd, existing or not.
std::string assignedPathFor(const DeviceLayout& layout, int number);
// The user's assigned name of COMd, existing or not; empty without a user folder.
std::string userPathFor(const DeviceLayout& layout, int number);
// Where COMd leads, as the library decides it (devicePolicy::routeOf): the
// first of the user's name, the system's name and the prefix's name that
// exists in any form (a dangling link counts, and leads nowhere); the
// prefix's only when neither assigned name exists. Empty outside COM1..COM9.
ComRoute routeOf(const DeviceLayout& layout, int number);
