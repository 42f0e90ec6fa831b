// SPDX-License-Identifier: MIT
// The bridge's JSON-RPC, answered inside the page: the bridge's own parsing,
// parameter checks, error codes and words (rpc/requests.h) and its session's
// rules (rpc/session.h) over the library linked into this module, with the
// page as the one connection at a time: it ends with its client's close
// request (bindings/js/zarbolink-serial.js), and the next begins.
// JavaScript enters these one at a time, never while a call waits inside the
// module (bindings/js/zarbolink-serial.js).
#include <emscripten.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "boardStatus.h"
#include "linked.h"
#include "requests.h"
#include "session.h"

namespace {

using Clock = Session::Clock;

Session session(Session::Sweeps::fromNow);
// The page's connection now.
std::shared_ptr<Connection> connection = std::make_shared<Connection>();
// The page's key in the session, the same from one connection to the next:
// its one subscription outlives a close, to sweep again once a port is open.
const void* const page = &connection;
// What the last entry sends back, one JSON text a line; kept until the next.
std::string outgoing;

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

// Makes `call` with `argument` on the linked library as a call of `reading`,
// the status kept; returns its result and words.
std::pair<int32_t, std::string> callBoard(Reading reading, Call call, int32_t argument) {
    const CallResults results = makeCall(linkedLibrary, reading, call, argument, workingPort(session.status()));
    return {results.result, record(session.status(), reading, argument, results, nullptr, sendStatus)};
}

// Runs one checked request; returns its reply ("" for a notification).
std::string run(const Request& request) {
    if (std::optional<std::string> reply = session.answer(page, *connection, request, Clock::now())) return *reply;
    if (request.method == Method::close) {
        // The connection ends here, its motor turned off first when it asked.
        const std::weak_ptr<void> owner = connection;
        if (connection->motorOffOnClose) {
            for (const BoardCall& call : session.motorOffCalls(owner, *connection))
                callBoard(Reading::exchange, call.call, call.argument);
        }
        connection = std::make_shared<Connection>();
    }
    session.called(connection, connection.get(), request.method, request.argument);
    const auto [result, words] = callBoard(methodInfo(request.method).reading, request.call, request.argument);
    return request.id ? libraryReply(*request.id, result, words) : std::string();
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
    BatchReplies batch(message.parts.size());
    for (const Parsed& part : message.parts) {
        std::string answer = part.request ? run(*part.request) : part.errorReply;
        send(message.batch ? batch.add(std::move(answer)) : answer);
    }
    return outgoing.c_str();
}

// Reads the subscribed sensors once, when a sweep is due and the port is
// open. Returns the messages as zarbolinkRequest does: a "sensors"
// notification, or none when a reading failed (the status says why).
EMSCRIPTEN_KEEPALIVE const char* zarbolinkSweep() {
    outgoing.clear();
    const Clock::time_point start = Clock::now();
    const std::optional<Clock::time_point> due = session.nextSweep();
    if (!due || *due > start) return outgoing.c_str();
    const SweepPlan plan = session.planSweep(start);
    int32_t readings[9] = {};
    const int32_t failure = readSweep(linkedLibrary, plan, readings);
    record(session.status(), Reading::exchange, 1, {failure}, nullptr, sendStatus);
    if (failure == 0) {
        const int64_t unixMs = unixMsNow();
        for (const Sample& sample : session.samples(plan, readings)) send(sensorsNotification(unixMs, sample.values));
    }
    return outgoing.c_str();
}

// Milliseconds until the next sweep is due (0 when it is), -1 while none
// will come: no subscription, or no port open.
EMSCRIPTEN_KEEPALIVE int32_t zarbolinkNextSweep() {
    const std::optional<Clock::time_point> due = session.nextSweep();
    if (!due) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*due - Clock::now()).count();
    return left > 0 ? static_cast<int32_t>(left) : 0;
}

// messageLimit, for the page to know how much of a message to hand in.
EMSCRIPTEN_KEEPALIVE uint32_t zarbolinkMessageLimit() { return messageLimit; }

}  // extern "C"
