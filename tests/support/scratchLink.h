// SPDX-License-Identifier: MIT
// Links a simulated board into the tests' own scratch folder of devices.
#pragma once

#include <unistd.h>

#include <string>

#include "SimulatedBoard.h"

// A link that a killed run left behind may name a pseudo-terminal that
// someone else has opened since, which the board rightly refuses to replace;
// in the tests' own folder it is ours to remove first.
inline void linkInScratchFolder(simboard::SimulatedBoard& board, const std::string& path) {
    unlink(path.c_str());
    board.link(path);
}
