// SPDX-License-Identifier: MIT
// The command line of zarbolink.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "arguments.h"
#include "layout.h"

// The exit statuses of zarbolink.
enum ExitStatus { succeeded = 0, failed = 1, usageError = 2 };

struct Options {
    int port = 1;
    bool portGiven = false;
    std::string library;  // empty: the default one
    DeviceLayout layout;
    std::vector<std::string> folderOptions;  // the options given that point at other folders
    std::string readMode;                    // sensor: empty, or a mode of sensorModes ("max", "min")
    long count = -1;                         // watch: samples to take, -1 until interrupted
    long intervalMs = 250;
    bool help = false;
    bool version = false;
    bool json = false;                        // ports
    bool list = false;                        // assign --list
    bool force = false;                       // assign over another device's assignment
    std::vector<std::string> words;           // the command and its arguments
    std::vector<std::string> serveArguments;  // serve: the words after it, as given
    std::vector<std::string> commandLine;     // as given, for the sudo hint
};

// Options may stand anywhere, as "--name value", "--name=value" or "-pN"; a
// word such as -1 is an argument, not an option. The words after the command
// serve are serve's own and are kept as given. Throws UsageError for an
// unknown option, a missing or bad value, and for an option that points at
// other folders where the system's half of the tool refuses it.
Options parseOptions(int argc, char** argv);
// Throws UsageError "WORD takes what" unless words holds the command and
// exactly count arguments.
void requireArguments(const std::vector<std::string>& words, size_t count, const std::string& what);
