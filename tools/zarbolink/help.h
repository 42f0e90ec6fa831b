// SPDX-License-Identifier: MIT
// The usage texts of zarbolink: the whole tool's and each command's.
#pragma once

#include <string>

// The tool's usage: every command and option.
std::string usageText();
// One command's usage; empty when there is no such command.
std::string commandHelp(const std::string& command);
