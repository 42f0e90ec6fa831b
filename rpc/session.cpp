// SPDX-License-Identifier: MIT
#include "session.h"

#include <algorithm>

namespace {

// Whether a and b are the same connection, also once it has gone.
bool same(const std::weak_ptr<void>& a, const std::weak_ptr<void>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

std::optional<std::string> Session::answer(const void* key, Connection& connection, const Request& request,
                                           Clock::time_point now) {
    // The id is read only here: a board call, the most frequent, needs none of it.
    const auto reply = [&](const Json& result) {
        return request.id ? resultReply(*request.id, result) : std::string();
    };
    switch (request.method) {
        case Method::status: return reply(statusJson(status_));
        case Method::unsubscribe: subscriptions_.erase(key); return reply(true);
        case Method::motorOffOnClose: connection.motorOffOnClose = true; return reply(true);
        case Method::subscribe: {
            const std::chrono::milliseconds interval(request.intervalMs);
            const Clock::time_point first = sweeps_ == Sweeps::fromNow ? now : nextDue(now, interval);
            subscriptions_[key] = {request.sensors, interval, first};
            return reply({{"sensors", request.sensors}, {"interval_ms", request.intervalMs}});
        }
        default: return std::nullopt;
    }
}

void Session::called(const std::weak_ptr<void>& owner, Connection* connection, Method method, int32_t argument) {
    if (setsMotor(method)) motorOwner_ = owner;
    if (method != Method::talk2Motor || connection == nullptr) return;
    // The board takes the low 8 bits alone: 1 and 257 select the same.
    const auto selection = static_cast<uint8_t>(argument & 0xff);
    std::vector<uint8_t>& used = connection->selections;
    if (std::find(used.begin(), used.end(), selection) == used.end()) used.push_back(selection);
}

bool Session::leave(const void* key, const Connection& connection) {
    subscriptions_.erase(key);
    return connection.motorOffOnClose;
}

// What a selection byte means is the board's business: each one the
// connection used is turned off, not only the last one sent.
std::vector<BoardCall> Session::motorOffCalls(const std::weak_ptr<void>& owner, const Connection& connection) {
    if (!same(motorOwner_, owner) || status_.state == BoardStatus::State::closed) return {};
    motorOwner_.reset();
    const Call motorOff = methodInfo(Method::motorOff).call;
    if (connection.selections.empty()) return {{motorOff, 0}};
    std::vector<BoardCall> calls;
    for (const uint8_t selection : connection.selections) {
        calls.push_back({methodInfo(Method::talk2Motor).call, selection});
        calls.push_back({motorOff, 0});
    }
    return calls;
}

std::optional<Session::Clock::time_point> Session::nextSweep() const {
    if (status_.state == BoardStatus::State::closed || subscriptions_.empty()) return std::nullopt;
    auto next = Clock::time_point::max();
    for (const auto& entry : subscriptions_) next = std::min(next, entry.second.due);
    return next;
}

// onTicks: the first multiple of `interval` after `now`, where every
// subscription of the same interval falls due together.
Session::Clock::time_point Session::nextDue(Clock::time_point now, std::chrono::milliseconds interval) const {
    if (sweeps_ == Sweeps::fromNow) return now + interval;
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
    return Clock::time_point((since / interval + 1) * interval);
}

SweepPlan Session::planSweep(Clock::time_point now) {
    SweepPlan plan;
    for (auto& [key, subscription] : subscriptions_) {
        if (subscription.due > now) continue;
        for (int32_t number : subscription.sensors) {
            if (std::find(plan.sensors.begin(), plan.sensors.end(), number) == plan.sensors.end())
                plan.sensors.push_back(number);
        }
        subscription.due = nextDue(now, subscription.interval);
        plan.keys.push_back(key);
    }
    return plan;
}

std::vector<Sample> Session::samples(const SweepPlan& plan, const int32_t (&readings)[9]) const {
    std::vector<Sample> samples;
    for (const void* key : plan.keys) {
        const auto found = subscriptions_.find(key);
        if (found == subscriptions_.end()) continue;  // ended during the sweep
        const std::vector<int32_t>& sensors = found->second.sensors;
        const bool allRead = std::all_of(sensors.begin(), sensors.end(), [&](int32_t n) {
            return std::find(plan.sensors.begin(), plan.sensors.end(), n) != plan.sensors.end();
        });
        if (!allRead) continue;  // replaced by another subscription during the sweep
        Sample sample{key, {}};
        for (int32_t number : sensors) sample.values.push_back(readings[number]);
        samples.push_back(std::move(sample));
    }
    return samples;
}

int32_t readSweep(const ZarboLink& library, const SweepPlan& plan, int32_t (&readings)[9]) {
    for (int32_t number : plan.sensors) {
        readings[number] = library.sensor(number);
        if (readings[number] < 0) return readings[number];
    }
    return 0;
}

std::string sensorsNotification(int64_t unixMs, const std::vector<int32_t>& values) {
    return notification("sensors", {{"t", unixMs}, {"values", values}});
}

int64_t unixMsNow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string BatchReplies::add(std::string reply) {
    if (!reply.empty()) replies_.push_back(std::move(reply));
    if (--pending_ != 0 || replies_.empty()) return std::string();
    std::string array = "[";
    for (const std::string& each : replies_) array += (array.size() > 1 ? "," : "") + each;
    return array + "]";
}
