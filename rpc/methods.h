// SPDX-License-Identifier: MIT
// The bridge's methods, listed once. The Method enum, the parse table and the
// board worker's calls are made from this list; tests/serve/test_methods.py
// holds docs/protocol.md and both JavaScript clients to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "zarbolink.h"

// X(name, shape, reading, function), one row per method:
//   name      the JSON-RPC name, and the Method enumerator;
//   shape     the parameters it takes (Shape);
//   reading   what its result says about the board (Reading);
//   function  the library function the board's worker calls, nullptr for
//             the methods the connection answers itself. sensor's mode
//             picks sensorMax or sensorMin instead (requests.cpp).
#define SERVE_METHODS(X)                                         \
    X(open, port, opens, &ZarboLink::connect)                    \
    X(close, none, closes, &ZarboLink::close)                    \
    X(status, none, session, nullptr)                            \
    X(subscribe, subscription, session, nullptr)                 \
    X(unsubscribe, none, session, nullptr)                       \
    X(motorOffOnClose, none, session, nullptr)                   \
    X(ping, none, exchange, &ZarboLink::ping)                    \
    X(beep, none, exchange, &ZarboLink::beep)                    \
    X(ledOn, none, exchange, &ZarboLink::ledOn)                  \
    X(ledOff, none, exchange, &ZarboLink::ledOff)                \
    X(sensor, sensor, exchange, &ZarboLink::sensor)              \
    X(motorOn, none, exchange, &ZarboLink::motorOn)              \
    X(motorOff, none, exchange, &ZarboLink::motorOff)            \
    X(motorRd, none, exchange, &ZarboLink::motorRd)              \
    X(motorThisway, none, exchange, &ZarboLink::motorThisway)    \
    X(motorThatway, none, exchange, &ZarboLink::motorThatway)    \
    X(motorCoast, none, exchange, &ZarboLink::motorCoast)        \
    X(setMotorPower, level, exchange, &ZarboLink::setMotorPower) \
    X(talk2Motor, value, exchange, &ZarboLink::talk2Motor)

// The parameters a method takes by name, besides the ones it may leave out:
// none; {port}; {n, mode?}; {level}; {value}; {sensors, interval_ms}.
enum class Shape { none, port, sensor, level, value, subscription };

// What a method's result says about the board, for its status.
enum class Reading {
    session,   // none: the connection answers from its own state, no library call
    opens,     // 1: the port asked for is open; an error: it is not (any open port is closed first)
    closes,    // the port is closed, whatever the result
    exchange,  // the board answered (1 or a reading); an error: it did not, unless an argument was out of range
};

// What a request asks for.
enum class Method {
#define SERVE_ENUMERATOR(name, shape, reading, function) name,
    SERVE_METHODS(SERVE_ENUMERATOR)
#undef SERVE_ENUMERATOR
};

// A library call as the board's worker makes it: a function of `zl`, given
// `argument` when it takes one. Returns the library's result.
using Call = int32_t (*)(const ZarboLink& zl, int32_t argument);

// The Call of `function` (a member of struct ZarboLink), or nullptr for nullptr.
template <auto function>
constexpr Call callOf() {
    if constexpr (std::is_null_pointer_v<decltype(function)>) {
        return nullptr;
    } else {
        return [](const ZarboLink& zl, int32_t argument) -> int32_t {
            if constexpr (std::is_invocable_v<decltype(zl.*function), int32_t>) {
                return (zl.*function)(argument);
            } else {
                return (zl.*function)();
            }
        };
    }
}

// One row of the list.
struct MethodInfo {
    const char* name;
    Method method;
    Shape shape;
    Reading reading;
    Call call;
};

constexpr MethodInfo methodTable[] = {
#define SERVE_ROW(name, shape, reading, function) \
    {#name, Method::name, Shape::shape, Reading::reading, callOf<function>()},
    SERVE_METHODS(SERVE_ROW)
#undef SERVE_ROW
};

// Exactly the methods the connection answers itself call no library function.
#define SERVE_CHECK(name, shape, reading, function)                                                     \
    static_assert((Reading::reading == Reading::session) == std::is_null_pointer_v<decltype(function)>, \
                  #name ": a session method calls nullptr, any other a library function");
SERVE_METHODS(SERVE_CHECK)
#undef SERVE_CHECK

// Whether `method` sets what the motor does: the bridge remembers whose call
// did so last, which motorOffOnClose asks about.
constexpr bool setsMotor(Method method) {
    switch (method) {
        case Method::motorOn:
        case Method::motorOff:
        case Method::motorRd:
        case Method::motorThisway:
        case Method::motorThatway:
        case Method::motorCoast:
        case Method::setMotorPower:
        case Method::talk2Motor: return true;
        default: return false;
    }
}

// Returns `method`'s row of the list.
constexpr const MethodInfo& methodInfo(Method method) { return methodTable[static_cast<size_t>(method)]; }
