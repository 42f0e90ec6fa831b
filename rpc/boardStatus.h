// SPDX-License-Identifier: MIT
// Where the board stands and how a call moves it: the rules that the bridge's
// worker (tools/serve/boardWorker.cpp) and the page's module (web/pageRequests.cpp)
// share, so that both transports report the same status. No threads or I/O:
// the library is reached only through the table a caller hands in.
#pragma once

#include <cstdint>
#include <string>

#include "requests.h"
#include "zarbolink.h"

// Where the board stands, as `status` reports it.
struct BoardStatus {
    enum class State { closed, open, failing } state = State::closed;
    int32_t port = 0;       // the COM number last opened (0: none yet)
    int32_t lastError = 0;  // the code that made it fail, 0 when none
    std::string message;    // lastError in words; "" when none
};

// The `status` method's result and the "status" notification's parameters.
Json statusJson(const BoardStatus& status);

// The port that an open of another one falls back to when it fails: the one
// open now, 0 when none is (a mistyped number must not cost the class its board).
int32_t workingPort(const BoardStatus& status);

// What the library returned for one call.
struct CallResults {
    int32_t result = 0;    // the call's own
    int32_t working = 0;   // the port opened again after a failed open; 0 when none was
    int32_t reopened = 0;  // that open's result
};

// Makes `call` (reading as its method's) with `argument` on `library`. An
// open first closes the port, one port at a time; when it fails it closes
// again, since a port opened but not set up (-102 to -106) stays open in the
// library, and then opens `working` (workingPort before the call) again unless
// it is 0 or the port asked for, closing it too should that fail.
CallResults makeCall(const ZarboLink& library, Reading reading, Call call, int32_t argument, int32_t working);

// Puts a failed open (ZARBOLINK_OPEN_FAILED) of COM`port` into words, as the
// host can tell why; nullptr leaves it to the library's words.
using OpenWords = std::string (*)(int32_t port);

// Brings `status` up to date after one library result `result` of a call of
// `reading` with `argument`; returns whether its state, port or error (or its
// words) changed. A new error is put into words once, when it happens; a
// failed open at each try. Argument errors (-115, -210) say nothing about the board.
bool applyResult(BoardStatus& status, Reading reading, int32_t argument, int32_t result, OpenWords openWords);

// The words of a call's error `result` once `status` holds it (applyResult): a
// failed open's are the status's, which may say why; "" for a result of 0 or more.
std::string callWords(const BoardStatus& status, Reading reading, int32_t result);

// Brings `status` up to date after a call of `reading` with `argument` that
// returned `results` (a sweep's: Reading::exchange, its first failed reading
// or 0), calling `changed(status)` after each change: the call's, then the
// working port's reopen's. Returns callWords of the call. A template, so that
// the page's module makes no indirect call here, which Asyncify would have to
// make resumable.
template <typename Changed>
std::string record(BoardStatus& status, Reading reading, int32_t argument, const CallResults& results,
                   OpenWords openWords, const Changed& changed) {
    if (applyResult(status, reading, argument, results.result, openWords)) changed(status);
    const std::string words = callWords(status, reading, results.result);
    if (results.working != 0 && applyResult(status, Reading::opens, results.working, results.reopened, openWords))
        changed(status);
    return words;
}
