// SPDX-License-Identifier: MIT
// The ways to read a sensor, by the names the tools give them: the bridge's
// "mode" and the CLI's --max and --min.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "zarbolink.h"

struct SensorMode {
    const char* name;
    // Reads sensor `number` (1 to 8) through zl; the library's result.
    int32_t (*read)(const ZarboLink& zl, int32_t number);
};

inline constexpr SensorMode sensorModes[] = {
    {"value", [](const ZarboLink& zl, int32_t number) { return zl.sensor(number); }},
    {"max", [](const ZarboLink& zl, int32_t number) { return zl.sensorMax(number); }},
    {"min", [](const ZarboLink& zl, int32_t number) { return zl.sensorMin(number); }},
};

// The modes' names for a message: "value", "max" or "min".
inline std::string sensorModeNames() {
    std::string names;
    for (size_t i = 0; i < std::size(sensorModes); ++i) {
        names += (i == 0 ? "" : i + 1 == std::size(sensorModes) ? " or " : ", ");
        names += std::string("\"") + sensorModes[i].name + "\"";
    }
    return names;
}

// The mode called name; nullptr when none is.
constexpr const SensorMode* sensorModeNamed(std::string_view name) {
    for (const SensorMode& mode : sensorModes) {
        if (name == mode.name) return &mode;
    }
    return nullptr;
}
