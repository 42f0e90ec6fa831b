// SPDX-License-Identifier: MIT
// Misbehaviour on demand, for trying out how a host copes with it: each
// fault turns the healthy reply into a broken one.
#pragma once

#include <chrono>
#include <cstdint>
#include <random>
#include <string>

#include "SimulatedBoard.h"

struct FaultSettings {
    bool silent = false;                // never answer
    std::chrono::milliseconds late{0};  // answer after this long
    int noise = 0;                      // stray bytes before the header
    bool dropAcknowledge = false;       // no 0xAA within the bytes a host reads
    long hangUpAfter = -1;              // answer this many frames, then vanish
};

class Faults {
public:
    Faults(FaultSettings settings, uint32_t seed) : settings(settings), random(seed) {}
    // Returns the reply to send instead and adds a note on what was done to it.
    simboard::Reply apply(simboard::Reply reply, std::string& log);

private:
    simboard::Bytes strayBytes();

    FaultSettings settings;
    std::mt19937 random;
    long framesAnswered = 0;
};
