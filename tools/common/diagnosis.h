// SPDX-License-Identifier: MIT
// Failures in words: what the library's result means for this port, for the
// device that the loaded library opens (posix/diagnosis.cpp,
// windows/diagnosis.cpp). On Linux it is found from stat, /proc, sysfs and
// lock files, never by opening the device: that raises DTR and RTS, which can
// reset a board or wake a modem. Process names are shown escaped.
#pragma once

#include <cstdint>
#include <string>

#include "layout.h"

// The sentence for a failed call on COM<port>, ending in the library's code.
// On -101 it is openFailureInWords; on -107 from the first exchange it says
// where no board answered; otherwise the library's own words.
std::string failureInWords(const DeviceLayout& layout, int port, int32_t result, bool firstExchange);
// Why COM<port> would not open, a sentence that names COM<port> and its path,
// without the code: no such device, an assignment whose device is not
// present, in use (by the process of a UUCP lock, or by the processes that
// lock or hold the device), permission denied (owner, group, mode and the
// fix), not a serial terminal, or already connected in this process.
std::string openFailureInWords(const DeviceLayout& layout, int port);
// The sentence that says who holds COM<port>, found without opening it: a
// living process's UUCP lock file, or a lock (flock, lockf) of another
// process on the device; empty when none does, and always on Windows, which
// names no holder.
std::string holderInWords(const DeviceLayout& layout, int port);
// Why this user cannot open device (owner, group, mode) and what fixes it:
// joining its group, or the administrator where the group is root or tty;
// empty when the user may read and write it. Linux only.
std::string accessInWords(const std::string& device);
// Whether COM<port> leads to no device: no name, a name that leads nowhere,
// or a ttyS node without a UART behind it (sysfs port type 0).
// On Windows: whether \\.\COM<port> names no device (ERROR_FILE_NOT_FOUND).
bool reachesNoDevice(const DeviceLayout& layout, int port);
// What COM<port> opens, for a list of ports: the path and the device behind
// it ("(not under PREFIX)" when none exists); on Windows \\.\COM<port>.
std::string routeInWords(const DeviceLayout& layout, int port);
// How to bring COM<port>, above COM9, within the library's reach: on Windows,
// renumbering it in Device Manager; empty on Linux, where `zarbolink assign`
// gives any device a number from 1 to 9.
std::string portAboveNineInWords(int port);
