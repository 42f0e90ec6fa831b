// SPDX-License-Identifier: MIT
// `zarbolink assign`: gives a serial device a COM number on Linux, as Windows
// does, with a udev rule that makes the assigned folder's COMd follow the
// adapter; where no udev runs, with the link alone.
#pragma once

#include <ostream>

#include "options.h"

// assign COMd DEVICE [--force]: refuses a DEVICE that is no serial terminal
// and a COM number that another device holds (unless force), and never
// replaces a file that is not its own link. Returns the exit status.
int assignPort(const Options& options, int number, const std::string& device, std::ostream& out, std::ostream& err);
// unassign COMd: removes the rule and the link it made. Returns the exit status.
int unassignPort(const Options& options, int number, std::ostream& out, std::ostream& err);
// assign --list: one line per COM number with an assignment.
int listAssignments(const DeviceLayout& layout, std::ostream& out);
