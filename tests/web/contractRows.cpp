// SPDX-License-Identifier: MIT
// Prints the board commands of the shared contract table as one JSON array,
// for the browser suite, which cannot include it: for each command and each
// argument tried, the bridge's request that makes the call, the frame it must
// write and the results it may return. The request is found from the
// bridge's own method list, so a new row or method needs no edit here.
// Exits 1, naming the command, when no method of the bridge makes one.
#include <cctype>
#include <cstdint>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "../hostile/boardContract.h"
#include "methods.h"
#include "requests.h"  // Json
#include "sensorModes.h"

namespace {

// Tried on each command that takes an argument: the ends of the board's
// ranges (sensors 1 to 8, power levels 0 to 7), one past each, and one wider
// than the frame's byte.
constexpr int32_t arguments[] = {-1, 0, 1, 7, 8, 9, 0x1AB};

// The request (method and positional parameters) that calls export `e` with
// `argument`: the method of the export's name, or a sensor method with the
// mode that completes the name (sensorMax: sensor, mode "max"). Returns
// nullopt when no method calls it.
std::optional<Json> requestFor(const contract::Export& e, int32_t argument) {
    const std::string name = e.name;
    for (const MethodInfo& method : methodTable) {
        if (name == method.name) {
            return Json{{"method", method.name}, {"params", e.arity == 0 ? Json::array() : Json::array({argument})}};
        }
        if (method.shape != Shape::sensor) continue;
        for (const SensorMode& mode : sensorModes) {
            std::string suffix = mode.name;
            suffix[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(suffix[0])));
            if (name == method.name + suffix)
                return Json{{"method", method.name}, {"params", Json::array({argument, mode.name})}};
        }
    }
    return std::nullopt;
}

// The lowest and highest result that `success` allows.
Json successRange(contract::Success success) {
    switch (success) {
        case contract::Success::one: return {1, 1};
        case contract::Success::reading: return {0, 65535};
        case contract::Success::zero: return {0, 0};
        case contract::Success::sum: break;  // no board command adds
    }
    return nullptr;
}

}  // namespace

int main() {
    Json rows = Json::array();
    for (const contract::Export& e : contract::exports()) {
        if (!contract::isBoardCommand(e)) continue;
        const std::vector<int32_t> tried = e.arity == 0
                                               ? std::vector<int32_t>{0}
                                               : std::vector<int32_t>(std::begin(arguments), std::end(arguments));
        for (const int32_t argument : tried) {
            const std::optional<Json> request = requestFor(e, argument);
            if (!request) {
                std::cerr << "no method of the bridge calls " << e.name << "\n";
                return 1;
            }
            rows.push_back({{"export", e.name},
                            {"argument", e.arity == 0 ? Json(nullptr) : Json(argument)},
                            {"request", *request},
                            {"frame", e.frame(argument)},
                            {"success", successRange(e.success)},
                            {"failures", e.failures}});
        }
    }
    std::cout << rows.dump() << "\n";
    return 0;
}
