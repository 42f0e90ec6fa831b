// SPDX-License-Identifier: MIT
// `zarbolink ports`: the serial devices as lines for people or JSON for scripts.
#pragma once

#include <ostream>
#include <vector>

#include "ports.h"

// Per device: its name and the COM number that reaches it (or the assign
// command that would give it one), then its USB identity and stable name.
void printPorts(std::ostream& out, const std::vector<SerialDevice>& devices, const DeviceLayout& layout);
// A list of objects with the keys device, by_id, usb, com and com_via.
void printPortsJson(std::ostream& out, const std::vector<SerialDevice>& devices);
