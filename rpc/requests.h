// SPDX-License-Identifier: MIT
// JSON-RPC 2.0 requests of the browser bridge: parsing, checking and replies.
// Nothing here touches the library, so the fuzzer can drive it alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "methods.h"

using Json = nlohmann::json;

// Standard JSON-RPC error codes, and ours (from the range for servers).
constexpr int parseErrorCode = -32700;
constexpr int invalidRequestCode = -32600;
constexpr int methodNotFoundCode = -32601;
constexpr int invalidParamsCode = -32602;
constexpr int tooManyCallsCode = -32000;

// The most bytes one incoming message may have; the page's module refuses
// more with -32600, as the bridge closes a connection that sends more.
constexpr size_t messageLimit = 4096;

// A checked request. `call` is the library call a board method makes (for
// sensor, the one its mode picks; nullptr when the connection answers it) and `argument` the
// one int32 it takes (port, sensor number, power level, selection byte);
// `sensors`/`intervalMs` are the subscription's. `id` is absent for a
// notification, which gets no reply.
struct Request {
    Method method = Method::status;
    Call call = nullptr;
    int32_t argument = 0;
    std::vector<int32_t> sensors;
    int32_t intervalMs = 0;
    std::optional<Json> id;
};

// Either a request to run or the error reply to send back at once (empty
// for a notification that cannot run: it gets no reply).
struct Parsed {
    std::optional<Request> request;
    std::string errorReply;
};

// What one message holds: one request, or a batch (a JSON array) of them.
struct Message {
    bool batch = false;
    std::vector<Parsed> parts;  // one for a message that is not a batch
};

// Parses and checks one message. Never throws: malformed JSON gives -32700, a
// non-request (an empty batch, params neither array nor object, a number too
// large for a double) -32600, an unknown method -32601, wrong parameters
// -32602. Parameters may be given by name or by position, in the order the
// protocol lists them.
Message parseMessage(std::string_view text);

// Text from outside the bridge (a device path, a process name, a loaded
// library's words) as valid UTF-8, which Json::dump requires: each byte that
// is not part of a well-formed sequence becomes the four characters \xNN,
// as the CLI shows bytes it cannot print.
std::string utf8Text(std::string_view text);

// Reply texts. `id` is the request's id (null when it had none that could be
// read); `message` may be any bytes (utf8Text makes them valid).
std::string resultReply(const Json& id, const Json& result);
std::string errorReply(const Json& id, int code, const std::string& message);

// The reply to a library call: its result, or the error with the library's
// code and `words` when the result is negative (sensor readings never are).
std::string libraryReply(const Json& id, int32_t result, const std::string& words);

// A notification the server sends unasked.
std::string notification(const char* method, const Json& params);
