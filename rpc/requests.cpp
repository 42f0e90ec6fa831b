// SPDX-License-Identifier: MIT
#include "requests.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

#include "sensorModes.h"
#include "zarbolink.h"

namespace {

constexpr int32_t shortestIntervalMs = 20;
constexpr int32_t longestIntervalMs = 60000;
// The library's connect reads one digit: a larger number would reach another COM.
constexpr int32_t lowestPort = 1;
constexpr int32_t highestPort = 9;

// Why a request's parameters are refused, "" when they are not. Returned
// rather than thrown, so that the page's module can leave exceptions out of
// this file, whose exception handling would cost more than the call itself.
using Why = std::string;

bool isInt32(const Json& value) {
    if (value.is_number_integer() && value.is_number_unsigned())
        return value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    if (value.is_number_integer()) {
        const int64_t number = value.get<int64_t>();
        return number >= std::numeric_limits<int32_t>::min() && number <= std::numeric_limits<int32_t>::max();
    }
    return false;
}

Why int32Member(const Json& params, const char* name, int32_t& number) {
    const auto found = params.find(name);
    if (found == params.end()) return std::string("missing ") + name;
    if (!isInt32(*found)) return std::string(name) + " must be a 32-bit integer";
    number = found->get<int32_t>();
    return {};
}

Why allowOnly(const Json& params, const std::vector<const char*>& names) {
    for (const auto& [key, value] : params.items()) {
        if (std::none_of(names.begin(), names.end(), [&key = key](const char* name) { return key == name; }))
            return "unknown parameter";
    }
    return {};
}

// The library call of sensor's mode; `value` is the list's own.
Why sensorMode(const Json& params, Call value, Call& call) {
    const auto mode = params.find("mode");
    if (mode == params.end()) {
        call = value;
        return {};
    }
    const SensorMode* named = mode->is_string() ? sensorModeNamed(mode->get<std::string>()) : nullptr;
    if (named == nullptr) return "mode must be " + sensorModeNames();
    call = named->read;
    return {};
}

Why sensorList(const Json& params, std::vector<int32_t>& sensors) {
    const auto list = params.find("sensors");
    if (list == params.end() || !list->is_array() || list->empty() || list->size() > 8)
        return "sensors must be a list of 1 to 8 sensor numbers";
    for (const Json& number : *list) {
        if (!isInt32(number) || number.get<int32_t>() < 1 || number.get<int32_t>() > 8)
            return "sensor numbers must be 1 to 8";
        if (std::find(sensors.begin(), sensors.end(), number.get<int32_t>()) != sensors.end())
            return "sensor numbers must differ";
        sensors.push_back(number.get<int32_t>());
    }
    return {};
}

// The parameters' names, in the order a list of them gives them.
std::vector<const char*> positions(Shape shape) {
    switch (shape) {
        case Shape::none: return {};
        case Shape::port: return {"port"};
        case Shape::sensor: return {"n", "mode"};
        case Shape::level: return {"level"};
        case Shape::value: return {"value"};
        case Shape::subscription: return {"sensors", "interval_ms"};
    }
    return {};
}

Why readParams(const MethodInfo& entry, const Json& params, Request& request) {
    request.method = entry.method;
    request.call = entry.call;
    if (Why why = allowOnly(params, positions(entry.shape)); !why.empty()) return why;
    switch (entry.shape) {
        case Shape::none: return {};
        case Shape::port: {
            Why why = int32Member(params, "port", request.argument);
            if (why.empty() && (request.argument < lowestPort || request.argument > highestPort))
                why = "port must be 1 to 9";
            return why;
        }
        case Shape::sensor: {
            Why why = int32Member(params, "n", request.argument);
            return why.empty() ? sensorMode(params, entry.call, request.call) : why;
        }
        case Shape::level: return int32Member(params, "level", request.argument);
        case Shape::value: return int32Member(params, "value", request.argument);
        case Shape::subscription: {
            Why why = sensorList(params, request.sensors);
            if (why.empty()) why = int32Member(params, "interval_ms", request.intervalMs);
            if (why.empty() && (request.intervalMs < shortestIntervalMs || request.intervalMs > longestIntervalMs))
                why = "interval_ms must be 20 to 60000";
            return why;
        }
    }
    return {};
}

Parsed failure(const Json& id, int code, const std::string& message) {
    return {std::nullopt, errorReply(id, code, message)};
}

Why byName(Shape shape, const Json& list, Json& params) {
    const std::vector<const char*> names = positions(shape);
    if (list.size() > names.size()) return "too many parameters";
    params = Json::object();
    for (size_t i = 0; i < list.size(); ++i) params[names[i]] = list[i];
    return {};
}

// Tells valid JSON whose number does not fit a double from malformed text.
struct OverflowFinder : nlohmann::json_sax<Json> {
    bool overflow = false;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
        overflow = error.id == 406;  // "number overflow"
        return false;
    }
};

Parsed parseRequest(const Json& message) {
    if (!message.is_object()) return failure(nullptr, invalidRequestCode, "Invalid Request: a request object expected");

    const auto id = message.find("id");
    const bool hasId = id != message.end();
    if (hasId && !id->is_string() && !id->is_number() && !id->is_null())
        return failure(nullptr, invalidRequestCode, "Invalid Request: id must be a string, a number or null");
    const Json replyId = hasId ? *id : Json(nullptr);
    const auto version = message.find("jsonrpc");
    const auto method = message.find("method");
    if (version == message.end() || *version != "2.0" || method == message.end() || !method->is_string())
        return failure(replyId, invalidRequestCode, "Invalid Request: jsonrpc \"2.0\" and a method name expected");
    for (const auto& [key, value] : message.items()) {
        if (key != "jsonrpc" && key != "method" && key != "params" && key != "id")
            return failure(replyId, invalidRequestCode, "Invalid Request: unknown member");
    }
    const auto params = message.find("params");
    if (params != message.end() && !params->is_object() && !params->is_array())
        return failure(replyId, invalidRequestCode, "Invalid Request: params must be an array or an object");

    const std::string& name = method->get_ref<const std::string&>();
    const auto entry = std::find_if(std::begin(methodTable), std::end(methodTable),
                                    [&](const MethodInfo& e) { return name == e.name; });
    // A notification is never answered, not even with an error.
    if (entry == std::end(methodTable))
        return hasId ? failure(replyId, methodNotFoundCode, "Method not found") : Parsed{};

    static const Json noParams = Json::object();
    Request request;
    Json byPosition;
    Why why;
    if (params != message.end() && params->is_array()) why = byName(entry->shape, *params, byPosition);
    const Json& given = params == message.end() ? noParams : params->is_array() ? byPosition : *params;
    if (why.empty()) why = readParams(*entry, given, request);
    if (!why.empty()) return hasId ? failure(replyId, invalidParamsCode, "Invalid params: " + why) : Parsed{};
    if (hasId) request.id = *id;
    return {std::move(request), {}};
}

// The length of the well-formed UTF-8 sequence at the start of `text`, 0 when
// it does not start with one (a stray continuation, an overlong form, a
// surrogate, a code point past U+10FFFF, a sequence cut short).
size_t utf8SequenceLength(std::string_view text) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xbf) return 0;
    }
    return length;
}

}  // namespace

std::string utf8Text(std::string_view text) {
    std::string valid;
    while (!text.empty()) {
        const size_t length = utf8SequenceLength(text);
        if (length == 0) {
            static const char digits[] = "0123456789abcdef";
            const auto byte = static_cast<unsigned char>(text.front());
            valid += "\\x";
            valid += digits[byte >> 4];
            valid += digits[byte & 0xf];
            text.remove_prefix(1);
        } else {
            valid.append(text.substr(0, length));
            text.remove_prefix(length);
        }
    }
    return valid;
}

Message parseMessage(std::string_view text) {
    const Json message = Json::parse(text.begin(), text.end(), nullptr, false);
    if (message.is_discarded()) {
        OverflowFinder finder;
        Json::sax_parse(text.begin(), text.end(), &finder);
        if (finder.overflow)
            return {false, {failure(nullptr, invalidRequestCode, "Invalid Request: a number too large")}};
        return {false, {failure(nullptr, parseErrorCode, "Parse error")}};
    }
    if (!message.is_array()) return {false, {parseRequest(message)}};
    if (message.empty()) return {false, {failure(nullptr, invalidRequestCode, "Invalid Request: an empty batch")}};
    Message batch{true, {}};
    for (const Json& element : message) batch.parts.push_back(parseRequest(element));
    return batch;
}

// The replies are written out, members in the order dump() gives an object's,
// rather than built as objects first: building one costs more than a ping on
// a fast port.
std::string resultReply(const Json& id, const Json& result) {
    return "{\"id\":" + id.dump() + ",\"jsonrpc\":\"2.0\",\"result\":" + result.dump() + "}";
}

std::string errorReply(const Json& id, int code, const std::string& message) {
    return "{\"error\":{\"code\":" + std::to_string(code) + ",\"message\":" + Json(utf8Text(message)).dump() +
           "},\"id\":" + id.dump() + ",\"jsonrpc\":\"2.0\"}";
}

std::string libraryReply(const Json& id, int32_t result, const std::string& words) {
    if (result < 0) return errorReply(id, result, words);
    return resultReply(id, result);
}

std::string notification(const char* method, const Json& params) {
    return Json{{"jsonrpc", "2.0"}, {"method", method}, {"params", params}}.dump();
}
