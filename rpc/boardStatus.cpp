// SPDX-License-Identifier: MIT
#include "boardStatus.h"

Json statusJson(const BoardStatus& status) {
    static const char* const names[] = {"closed", "open", "failing"};
    Json json{{"state", names[static_cast<int>(status.state)]},
              {"port", status.port == 0 ? Json(nullptr) : Json(status.port)},
              {"error", nullptr}};
    if (status.lastError != 0) json["error"] = {{"code", status.lastError}, {"message", utf8Text(status.message)}};
    return json;
}

int32_t workingPort(const BoardStatus& status) { return status.state == BoardStatus::State::open ? status.port : 0; }

CallResults makeCall(const ZarboLink& library, Reading reading, Call call, int32_t argument, int32_t working) {
    const bool opens = reading == Reading::opens;
    if (opens) library.close();
    CallResults results;
    results.result = call(library, argument);
    if (!opens || results.result == 1) return results;
    library.close();
    if (working == 0 || working == argument) return results;
    results.working = working;
    results.reopened = library.connect(working);
    if (results.reopened != 1) library.close();
    return results;
}

bool applyResult(BoardStatus& status, Reading reading, int32_t argument, int32_t result, OpenWords openWords) {
    const BoardStatus before = status;
    if (reading == Reading::opens) {
        status.port = argument;
        status.state = result == 1 ? BoardStatus::State::open : BoardStatus::State::closed;
        status.lastError = result == 1 ? 0 : result;
    } else if (reading == Reading::closes) {
        status.state = BoardStatus::State::closed;
        status.lastError = 0;
    } else if (status.state != BoardStatus::State::closed && result != ZARBOLINK_POWER_OUT_OF_RANGE &&
               result != ZARBOLINK_SENSOR_OUT_OF_RANGE) {
        status.state = result < 0 ? BoardStatus::State::failing : BoardStatus::State::open;
        status.lastError = result < 0 ? result : 0;
    }
    const bool changed = status.state != before.state || status.lastError != before.lastError ||
                         status.port != before.port;
    // Put into words when it happens: a port that does not open is explained
    // by looking at the device as it is now, at each try, since what stands
    // at its name may have changed since the last one.
    if (status.lastError == 0) {
        status.message.clear();
    } else if (reading == Reading::opens && status.lastError == ZARBOLINK_OPEN_FAILED && openWords != nullptr) {
        status.message = openWords(status.port);
    } else if (changed) {
        status.message = zarbolink_strerror(status.lastError);
    }
    return changed || status.message != before.message;
}

std::string callWords(const BoardStatus& status, Reading reading, int32_t result) {
    if (result >= 0) return std::string();
    return reading == Reading::opens && result == status.lastError ? status.message : zarbolink_strerror(result);
}
