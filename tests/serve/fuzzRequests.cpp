// SPDX-License-Identifier: MIT
// libFuzzer over the bridge's request handling: any message in, and what goes
// back must be one well-formed JSON-RPC 2.0 reply (or none, for a notification).
// The same bytes, taken as the words of a failure (a device path, a process
// name), must give a well-formed reply too.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "requests.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

Json checkReply(const std::string& text) {
    const Json reply = Json::parse(text, nullptr, false);
    require(reply.is_object() && reply.at("jsonrpc") == "2.0" && reply.contains("id"));
    require(reply.contains("result") != reply.contains("error"));
    if (reply.contains("error"))
        require(reply["error"]["code"].is_number_integer() && reply["error"]["message"].is_string());
    return reply;
}

// Words from outside the bridge reach the client valid, and as utf8Text gives them.
void checkWords(std::string_view bytes) {
    const std::string words(bytes);
    const std::string valid = utf8Text(words);
    require(utf8Text(valid) == valid);
    require(checkReply(libraryReply(nullptr, -101, words))["error"]["message"] == valid);
    require(checkReply(errorReply("x", invalidParamsCode, words))["error"]["message"] == valid);
}

// One request of a message: its error reply is well formed, or it is a
// request within the protocol's ranges.
void checkPart(const Parsed& parsed) {
    require(!parsed.request || parsed.errorReply.empty());
    if (!parsed.request) {
        if (!parsed.errorReply.empty()) checkReply(parsed.errorReply);
        return;
    }
    const Request& request = *parsed.request;
    // A board method reaches the worker with its library call, no other with one.
    require((request.call == nullptr) == (methodInfo(request.method).reading == Reading::session));
    if (request.method == Method::subscribe) {
        require(!request.sensors.empty() && request.sensors.size() <= 8);
        for (int32_t number : request.sensors) require(number >= 1 && number <= 8);
        require(request.intervalMs >= 20 && request.intervalMs <= 60000);
    }
    // The reply to a board call, for a success and for a library failure.
    const Json id = request.id.value_or(nullptr);
    require(checkReply(libraryReply(id, 1, ""))["id"] == id);
    require(checkReply(libraryReply(id, -107, zarbolink_strerror(-107)))["id"] == id);
    require(checkReply(resultReply(id, request.argument))["result"] == request.argument);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Message message = parseMessage(text);
    require(message.batch || message.parts.size() == 1);
    for (const Parsed& part : message.parts) checkPart(part);
    checkWords(text);
    return 0;
}
