// SPDX-License-Identifier: MIT
// What zarbolink leaves to the system it is built for (posix/platform.cpp,
// windows/platform.cpp): the commands only one system has, the options that
// point the tool at other folders, the list of ports and the console.
#pragma once

#include <string>

#include "options.h"

// zarbolink itself (main.cpp), given its command line in UTF-8; returns the
// exit status. The system's entry point calls it: main on Linux, wmain on
// Windows, whose main would get the words in the ANSI code page, which
// cannot hold every file name.
int runZarbolink(int argc, char** argv);

// Runs a command of this system alone; returns the exit status.
using PlatformCommand = int (*)(const Options& options);

// The command of this system alone called command (Linux: assign, unassign,
// serve); nullptr when the system has none of that name.
PlatformCommand platformCommand(const std::string& command);
// The usage of command where this system defines it (ports; on Linux also
// assign, unassign, serve): synopsis, then what it does; empty otherwise.
std::string platformCommandHelp(const std::string& command);
// Why option, one that points the tool at other folders (--prefix...), is
// refused: on Linux with raised privileges; always on Windows, which has no
// such folders. Empty when it is taken.
std::string folderOptionRefusal(const std::string& option);
// The usage of those options for the tool's usage text; empty where none is taken.
std::string folderOptionsHelp();
// The library --lib replaces, for the usage text, as the continued line
// "(default: ...)".
std::string defaultLibraryHelp();
// `zarbolink ports [--json]`: the serial ports and the COM number that
// reaches each. Returns the exit status: 1 when none is found (the JSON list
// may be empty).
int showPorts(const Options& options);
// Calls handler on Ctrl-C and on a request to stop.
void onInterrupt(void (*handler)(int));
// Whether standard output is a terminal (on Windows, a console).
bool outputIsTerminal();
