// SPDX-License-Identifier: MIT
// The session's rules, one set for the bridge's connections and the page's
// one: what the session answers itself (status, subscribe, unsubscribe,
// motorOffOnClose), whose call set the motor last, the motor-off of a
// connection that asked for it, the sweeps of the subscribed sensors and a
// batch's replies. No threads and no I/O: the bridge's worker holds one under
// its lock, the page's module one of its own; the library is reached only
// through the table a caller hands in.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "boardStatus.h"
#include "requests.h"
#include "zarbolink.h"

// One connection's part of the session. Shared with the motor-off queued as
// it closes, which runs behind the calls it left queued: those may yet add
// selections.
struct Connection {
    bool motorOffOnClose = false;  // asked for: the motor is turned off as it closes
    // The motor selections (talk2Motor's low 8 bits) its calls have sent, in
    // the order of first use.
    std::vector<uint8_t> selections;
};

// A library call that the session makes of its own accord.
struct BoardCall {
    Call call;
    int32_t argument;
};

// The sensors one sweep reads, and the subscriptions it serves.
struct SweepPlan {
    std::vector<int32_t> sensors;   // the due subscriptions' together, in the order first asked
    std::vector<const void*> keys;  // the subscriptions it serves
};

// One subscriber's readings from a sweep, in the order it asked for them.
struct Sample {
    const void* key;
    std::vector<int32_t> values;
};

class Session {
public:
    using Clock = std::chrono::steady_clock;
    // When a subscription's sweeps fall due. onTicks: on the multiples of its
    // interval on the steady clock, so that the subscriptions of one interval
    // share each sweep (the bridge's many connections). fromNow: the first at
    // once, each next one interval after the last began (the page's one).
    enum class Sweeps { onTicks, fromNow };

    explicit Session(Sweeps sweeps) : sweeps_(sweeps) {}

    // Where the board stands. The caller brings it up to date after each
    // library call (record in boardStatus.h).
    BoardStatus& status() { return status_; }
    const BoardStatus& status() const { return status_; }

    // Answers `request` of the connection `key` (its `connection`) at `now`
    // when the session answers it itself (Reading::session): returns its
    // reply, "" for a notification. nullopt for a library call, which the
    // caller makes, telling called() as it runs. A subscription replaces the
    // connection's earlier one.
    std::optional<std::string> answer(const void* key, Connection& connection, const Request& request,
                                      Clock::time_point now);

    // Notes the library call of `method` with `argument` that `owner` makes
    // now: a call that sets the motor (setsMotor) makes `owner` the motor's,
    // and a talk2Motor adds its selection to `connection` (nullptr for a
    // caller that is no connection: no selection is kept).
    void called(const std::weak_ptr<void>& owner, Connection* connection, Method method, int32_t argument);

    // Ends the subscription of the connection `key` as it closes. Returns
    // whether a motor-off is to follow (motorOffCalls), asked for by
    // motorOffOnClose; it belongs behind the calls the connection left queued.
    bool leave(const void* key, const Connection& connection);

    // The calls that turn the motor off for `owner`, closed: each selection of
    // `connection` in turn selected and turned off, or with none the motor
    // turned off once. None unless the last call that set the motor was
    // `owner`'s (also once it has expired) and a port is open; `owner` owns
    // the motor no more.
    std::vector<BoardCall> motorOffCalls(const std::weak_ptr<void>& owner, const Connection& connection);

    // When the next sweep falls due; nullopt while none will: no
    // subscription, or no port open.
    std::optional<Clock::time_point> nextSweep() const;

    // The sweep of the subscriptions due at `now`, whose next one it sets;
    // no sensors when none is due.
    SweepPlan planSweep(Clock::time_point now);

    // Each subscription `plan` serves, with its readings taken from
    // `readings` (by sensor number), leaving out one ended or replaced by
    // another since the plan.
    std::vector<Sample> samples(const SweepPlan& plan, const int32_t (&readings)[9]) const;

private:
    struct Subscription {
        std::vector<int32_t> sensors;
        std::chrono::milliseconds interval;
        Clock::time_point due;
    };

    // The next sweep of a subscription of `interval` after one at `now`.
    Clock::time_point nextDue(Clock::time_point now, std::chrono::milliseconds interval) const;

    Sweeps sweeps_;
    BoardStatus status_;
    std::map<const void*, Subscription> subscriptions_;
    // Whose call last set the motor. Held weakly, so that a connection gone
    // is never taken for a new one at the same address.
    std::weak_ptr<void> motorOwner_;
};

// Reads `plan`'s sensors through `library` into `readings` (by sensor
// number), in order. Returns the first failed reading, which ends the sweep;
// 0 when every one was read.
int32_t readSweep(const ZarboLink& library, const SweepPlan& plan, int32_t (&readings)[9]);

// The "sensors" notification of one subscriber's readings `values`, taken at
// `unixMs` (milliseconds since 1970).
std::string sensorsNotification(int64_t unixMs, const std::vector<int32_t>& values);

// Milliseconds since 1970 on the system clock, for a sample's time.
int64_t unixMsNow();

// The replies of one batch, sent as one array once each of its requests has
// been answered.
class BatchReplies {
public:
    // A batch of `requests` requests.
    explicit BatchReplies(size_t requests) : pending_(requests) {}

    // Takes one request's reply ("" for a notification). Returns the
    // batch's reply once the last is in: the array, or "" when no request
    // had a reply; "" before then.
    std::string add(std::string reply);

private:
    std::vector<std::string> replies_;
    size_t pending_;
};
