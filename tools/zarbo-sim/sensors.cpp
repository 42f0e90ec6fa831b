// SPDX-License-Identifier: MIT
#include "sensors.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Simulates eight inputs as seeded sine waves and records the extremes seen. A read samples every
// input at one common moment before choosing its answer, so a query about one sensor also moves
// the others' highest and lowest.
constexpr double fullScale = 1023;  // a 10-bit converter

}  // namespace

Sensors::Sensors(uint32_t seed) : random(seed) {
    auto between = [this](double low, double high) { return std::uniform_real_distribution<>(low, high)(random); };
    for (Input& input : inputs) {
        input.base = between(300, 700);
        input.amplitude = between(50, 250);
        input.periodSeconds = between(4, 20);
        input.phase = between(0, 2 * std::numbers::pi);
    }
}

// number counts from 1; at throws for 0 or 9.
void Sensors::hold(int number, uint16_t reading) { inputs.at(number - 1).held = reading; }

uint16_t Sensors::sample(Input& input, double seconds) {
    uint16_t reading;
    // A held reading bypasses the clamp, so 65535 passes through, but it still counts towards the
    // extremes.
    if (input.held) {
        reading = *input.held;
    } else {
        const double wave = std::sin(2 * std::numbers::pi * seconds / input.periodSeconds + input.phase);
        const double noise = std::uniform_int_distribution<>(-3, 3)(random);
        // The drawn ranges give 47 to 953 at the outermost, such as 700 + 250 + 3.
        reading = static_cast<uint16_t>(std::clamp(input.base + input.amplitude * wave + noise, 0.0, fullScale));
    }
    input.highest = std::max(input.highest, reading);
    input.lowest = std::min(input.lowest, reading);
    return reading;
}

uint16_t Sensors::read(int number, Mode mode) {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    std::array<uint16_t, 8> readings{};
    for (size_t i = 0; i < inputs.size(); ++i) readings[i] = sample(inputs[i], elapsed.count());
    const Input& input = inputs.at(number - 1);
    if (mode == maximum) return input.highest;
    if (mode == minimum) return input.lowest;
    return readings.at(number - 1);
}
