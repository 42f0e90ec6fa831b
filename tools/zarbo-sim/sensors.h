// SPDX-License-Identifier: MIT
// Eight sensor inputs whose readings drift as slow waves with a little noise,
// and the running maximum and minimum the board keeps for each.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>

class Sensors {
public:
    enum Mode : uint8_t { current = 0, maximum = 1, minimum = 2 };

    explicit Sensors(uint32_t seed);
    // Holds sensor number (1 to 8) at a fixed reading.
    void hold(int number, uint16_t reading);
    // Samples all eight, so that every running extreme moves, then answers.
    uint16_t read(int number, Mode mode);

private:
    struct Input {
        double base, amplitude, periodSeconds, phase;
        std::optional<uint16_t> held;
        uint16_t highest = 0, lowest = 0xFFFF;
    };
    uint16_t sample(Input& input, double seconds);

    std::mt19937 random;
    std::array<Input, 8> inputs{};
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};
