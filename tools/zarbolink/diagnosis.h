// SPDX-License-Identifier: MIT
// Failures in words: what the library's result means for this port, found by
// looking at the device itself.
#pragma once

#include <cstdint>
#include <string>

#include "options.h"

// The sentence for a failed call on COM<port>, ending in the library's code.
// On -101 it says which cause it is: no such device, permission denied (with
// owner, group, mode and the fix), in use (by which process, where /proc
// tells), not a serial terminal, or already connected in this process. On
// -107 from the first exchange it says where no board answered.
std::string failureInWords(const DeviceLayout& layout, int port, int32_t result, bool firstExchange);
// Why COM<port> would not open, in words with its path, without the code.
std::string openFailureInWords(const DeviceLayout& layout, int port);
// Whether COM<port> leads to no device: no name, or one that no device
// answers on open (a ttyS node without a UART behind it gives EIO).
bool reachesNoDevice(const DeviceLayout& layout, int port);
