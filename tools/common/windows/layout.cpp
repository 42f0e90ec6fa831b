// SPDX-License-Identifier: MIT
// Windows maps "COMd" to its own device: the tools look in no folder.
#include "layout.h"

DeviceLayout::DeviceLayout() = default;

bool readLibraryLayout(const std::string&, DeviceLayout&) { return false; }

void takeLibraryLayout(const std::string&, const std::vector<std::string>&, DeviceLayout&) {}
