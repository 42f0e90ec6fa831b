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
    // The library's places, as it was built: the user's own assignments (empty
    // where the library ignores them), the system's, then the prefix.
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

// The rest is Linux's alone (posix/layout.cpp).

// Whether this process runs with privileges its user does not have: setuid or
// setgid (getauxval(AT_SECURE)), or as root through sudo (SUDO_UID names
// another user). Options that point the tools at other folders are refused then.
bool runsWithRaisedPrivileges();

// Where "COMd" leads.
struct ComRoute {
    std::string path;    // the name the library opens; empty when none exists
    std::string via;     // "user", "assigned" or "prefix"
    std::string device;  // the device behind path, links resolved; empty when it leads nowhere
    std::string target;  // what a link at path names, made absolute; else path
};

// The user's own folder of assignments as the library finds it: absolute
// $XDG_CONFIG_HOME/zarbolink, else absolute $HOME/.config/zarbolink; empty in
// a process with raised privileges (getauxval(AT_SECURE)) or without either.
std::string userAssignmentDirectory();
// The path the prefix gives COMd, existing or not.
std::string prefixPathFor(const DeviceLayout& layout, int number);
// The system's assigned name of COMd, existing or not.
std::string assignedPathFor(const DeviceLayout& layout, int number);
// The user's assigned name of COMd, existing or not; empty without a user folder.
std::string userPathFor(const DeviceLayout& layout, int number);
// Where COMd leads, as the library decides it: the first of the user's
// name, the system's name and the prefix's name that exists in any form
// (a dangling link counts, and leads nowhere); the prefix's only when
// neither assigned name exists.
ComRoute routeOf(const DeviceLayout& layout, int number);
