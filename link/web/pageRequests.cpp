// SPDX-License-Identifier: MIT
// The bridge's JSON-RPC, answered inside the page: the bridge's own parsing,
// parameter checks, error codes and words (tools/serve/requests.cpp) over the
// library linked into this module, with the page as the one connection. What
// the bridge's connection and board worker keep is kept here: the status, by
// the worker's own rules (tools/serve/boardStatus.h), and one subscription.
// JavaScript enters these one at a time, never while a call waits inside the
// module (bindings/js/zarbolink-serial.js).
#include <emscripten.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "boardStatus.h"
#include "linked.h"
#include "requests.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Subscription {
    std::vector<int32_t> sensors;
    int32_t intervalMs = 0;
    Clock::time_point due;
};

BoardStatus status;
std::optional<Subscription> subscription;
// Asked for by motorOffOnClose. The page is the one connection, and it ends
// with its client's close request (bindings/js/zarbolink-serial.js); as on the
// bridge, the motor is turned off only if this connection set it.
bool motorOffOnClose = false;
bool motorSetHere = false;
// The motor selections talk2Motor sent (the byte the library sends), in the
// order of first use: what a selection means is the board's business, so
// the motor-off at close goes to each of them.
std::vector<uint8_t> selections;
// What the last entry sends back, one JSON text a line; kept until the next.
std::string outgoing;

bool isClosed() { return status.state == BoardStatus::State::closed; }

// Turns off every motor selection used here, or the one in force when none was.
void turnMotorsOff() {
    if (selections.empty()) linkedLibrary.motorOff();
    for (uint8_t selection : selections) {
        linkedLibrary.talk2Motor(selection);
        linkedLibrary.motorOff();
    }
}

// Finds the id of a request too large to parse: the top-level object's "id"
// member, when it is a string, a number or null (a batch has none). The
// parse stops there, and at the text's end, which may cut the request short
// (the page's client writes the id before the parameters).
struct IdFinder : nlohmann::json_sax<Json> {
    Json id;            // null until found
    size_t depth = 0;   // of the value that comes next
    bool isId = false;  // the value that comes next is the top-level id
    // Takes a scalar value; returns false, ending the parse, once it is the id.
    bool value(Json found) {
        if (!isId) return true;
        id = std::move(found);
        return false;
    }
    bool null() override { return value(nullptr); }
    bool boolean(bool) override { return value(nullptr); }
    bool number_integer(number_integer_t number) override { return value(number); }
    bool number_unsigned(number_unsigned_t number) override { return value(number); }
    bool number_float(number_float_t number, const string_t&) override { return value(number); }
    bool string(string_t& text) override { return value(text); }
    bool binary(binary_t&) override { return value(nullptr); }
    bool start_object(std::size_t) override { return nest(); }
    bool key(string_t& name) override {
        isId = depth == 1 && name == "id";
        return true;
    }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override { return nest(); }
    bool end_array() override { return leave(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
    // Enters an object or an array; one as the id is no id, which ends the parse.
    bool nest() {
        if (isId) return false;
        ++depth;
        return true;
    }
    // Leaves an object or an array.
    bool leave() {
        --depth;
        return true;
    }
};

// The refusal of a message over messageLimit bytes, to its id when found.
std::string refuseOversize(std::string_view text) {
    IdFinder finder;
    Json::sax_parse(text.begin(), text.end(), &finder);
    return errorReply(finder.id, invalidRequestCode,
                      "Invalid Request: a message over " + std::to_string(messageLimit) + " bytes");
}

void send(const std::string& text) {
    if (text.empty()) return;
    outgoing += text;
    outgoing += '\n';
}

void sendStatus(const BoardStatus& changed) { send(notification("status", statusJson(changed))); }

// Runs one checked request; returns its reply ("" for a notification).
std::string run(const Request& request) {
    const Json id = request.id.value_or(nullptr);
    const auto reply = [&](std::string text) { return request.id ? text : std::string(); };
    const MethodInfo& info = methodInfo(request.method);
    switch (request.method) {
        case Method::status: return reply(resultReply(id, statusJson(status)));
        case Method::unsubscribe: subscription.reset(); return reply(resultReply(id, true));
        case Method::motorOffOnClose: motorOffOnClose = true; return reply(resultReply(id, true));
        case Method::close:
            if (motorOffOnClose && motorSetHere && !isClosed()) turnMotorsOff();
            motorOffOnClose = false;
            motorSetHere = false;
            selections.clear();
            break;
        case Method::talk2Motor: {
            const auto selection = static_cast<uint8_t>(request.argument);
            if (std::find(selections.begin(), selections.end(), selection) == selections.end())
                selections.push_back(selection);
            break;
        }
        case Method::subscribe:
            // The first sweep comes at once, then one every interval.
            subscription = Subscription{request.sensors, request.intervalMs, Clock::now()};
            return reply(resultReply(id, {{"sensors", request.sensors}, {"interval_ms", request.intervalMs}}));
        default: break;
    }
    motorSetHere = motorSetHere || setsMotor(request.method);
    const CallResults results = makeCall(linkedLibrary, info.reading, request.call, request.argument,
                                         workingPort(status));
    const std::string words = record(status, info.reading, request.argument, results, nullptr, sendStatus);
    return reply(libraryReply(id, results.result, words));
}

}  // namespace

extern "C" {

// Answers one JSON-RPC message (a request or a batch) as the bridge would.
// Returns the notifications it caused, then its reply, one JSON text a line
// ("" when there is nothing to send), valid until the next call here. A
// message over messageLimit bytes is refused unread: the page hands in no
// more of it than shows that (bindings/js/zarbolink-serial.js), since
// parsing and copying one of any size would run the module out of memory
// and stack.
EMSCRIPTEN_KEEPALIVE const char* zarbolinkRequest(const char* text) {
    outgoing.clear();
    const std::string_view whole(text);
    if (whole.size() > messageLimit) {
        send(refuseOversize(whole));
        return outgoing.c_str();
    }
    Message message = parseMessage(whole);
    std::vector<std::string> answers;
    for (const Parsed& part : message.parts) {
        std::string answer = part.request ? run(*part.request) : part.errorReply;
        if (!answer.empty()) answers.push_back(std::move(answer));
    }
    if (!message.batch) {
        if (!answers.empty()) send(answers.front());
    } else if (!answers.empty()) {
        std::string array = "[";
        for (const std::string& each : answers) array += (array.size() > 1 ? "," : "") + each;
        send(array + "]");
    }
    return outgoing.c_str();
}

// Reads the subscribed sensors once, when a sweep is due and the port is
// open. Returns the messages as zarbolinkRequest does: a "sensors"
// notification, or none when a reading failed (the status says why).
EMSCRIPTEN_KEEPALIVE const char* zarbolinkSweep() {
    outgoing.clear();
    const Clock::time_point start = Clock::now();
    if (!subscription || isClosed() || subscription->due > start) return outgoing.c_str();
    subscription->due = start + std::chrono::milliseconds(subscription->intervalMs);
    const std::vector<int32_t> sensors = subscription->sensors;
    std::vector<int32_t> values;
    int32_t failure = 0;
    for (int32_t number : sensors) {
        const int32_t reading = linkedLibrary.sensor(number);
        if (reading < 0) {
            failure = reading;
            break;
        }
        values.push_back(reading);
    }
    record(status, Reading::exchange, 1, {failure}, nullptr, sendStatus);
    if (failure == 0) {
        const auto unixMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        send(notification("sensors", {{"t", unixMs}, {"values", values}}));
    }
    return outgoing.c_str();
}

// Milliseconds until the next sweep is due (0 when it is), -1 while none
// will come: no subscription, or no port open.
EMSCRIPTEN_KEEPALIVE int32_t zarbolinkNextSweep() {
    if (!subscription || isClosed()) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(subscription->due - Clock::now()).count();
    return left > 0 ? static_cast<int32_t>(left) : 0;
}

// messageLimit, for the page to know how much of a message to hand in.
EMSCRIPTEN_KEEPALIVE uint32_t zarbolinkMessageLimit() { return messageLimit; }

}  // extern "C"
