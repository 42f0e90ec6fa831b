// SPDX-License-Identifier: MIT
// Windows maps "COMd" to its own device: the tools look in no folder.
#include "layout.h"

DeviceLayout::DeviceLayout() = default;
