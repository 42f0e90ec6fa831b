// SPDX-License-Identifier: MIT
// Whether a device is a serial port, decided without opening it: opening
// can start a hardware watchdog or disturb a modem.
#pragma once

#include <sys/types.h>

#include <string>

#include "layout.h"

// Why device (links resolved; empty when it does not exist) is not a serial
// port, named as given: no such device, no character device, no terminal, a
// terminal of a driver that is not a serial one (/dev/ptmx, consoles, virtual
// terminals), no hardware behind it in sysfs (class/tty/NAME/device), or a
// ttyS without a UART. Empty when it is a serial port. Reads stat, the
// kernel's list of tty drivers and sysfs (dev/char).
std::string serialPortProblem(const DeviceLayout& layout, const std::string& given, const std::string& device);
// Whether the character device numbered rdev is a terminal of any kind (a
// driver in the kernel's list of tty drivers has it).
bool isTerminal(const DeviceLayout& layout, dev_t rdev);
