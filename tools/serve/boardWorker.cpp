// SPDX-License-Identifier: MIT
#include "boardWorker.h"

#include <algorithm>

#include "diagnosis.h"

using Clock = std::chrono::steady_clock;

namespace {

// The first multiple of `interval` on the steady clock after `now`: every
// subscription of the same interval falls due together, so one sweep serves all.
Clock::time_point nextTick(Clock::time_point now, std::chrono::milliseconds interval) {
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
    return Clock::time_point((since / interval + 1) * interval);
}

// Whether a and b are the same connection, also once it has gone.
bool same(const std::weak_ptr<void>& a, const std::weak_ptr<void>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

// A port that does not open, explained as the CLI explains it.
std::string openWords(int32_t port) { return openFailureInWords(DeviceLayout(), port); }

}  // namespace

BoardWorker::BoardWorker(const ZarboLink& library, StatusSink onStatus)
    : library_(library), onStatus_(std::move(onStatus)), thread_([this] { run(); }) {}

BoardWorker::~BoardWorker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
    library_.close();
}

void BoardWorker::submit(std::weak_ptr<void> owner, Method method, Call call, int32_t argument, Done done,
                         std::shared_ptr<Selections> selections) {
    const std::shared_ptr<void> alive = owner.lock();
    if (!alive) return;
    {
        std::lock_guard lock(mutex_);
        std::deque<Job>& queue = jobs_[alive.get()];
        if (queue.empty()) turns_.push_back(alive.get());
        queue.push_back({std::move(owner), methodInfo(method).reading, call, argument, std::move(done),
                         setsMotor(method), false, std::move(selections), method == Method::talk2Motor});
    }
    wake_.notify_one();
}

void BoardWorker::subscribe(const void* key, std::vector<int32_t> sensors, std::chrono::milliseconds interval,
                            SampleSink sink) {
    {
        std::lock_guard lock(mutex_);
        subscriptions_[key] = {std::move(sensors), interval, nextTick(Clock::now(), interval), std::move(sink)};
    }
    wake_.notify_one();
}

void BoardWorker::unsubscribe(const void* key) {
    std::lock_guard lock(mutex_);
    subscriptions_.erase(key);
}

void BoardWorker::leave(const std::weak_ptr<void>& owner, bool motorOff, std::shared_ptr<Selections> selections) {
    const std::shared_ptr<void> alive = owner.lock();
    if (!alive) return;
    {
        std::lock_guard lock(mutex_);
        subscriptions_.erase(alive.get());
        if (!motorOff) return;
        // Behind the connection's queued calls, which may yet set the motor.
        std::deque<Job>& queue = jobs_[alive.get()];
        if (queue.empty()) turns_.push_back(alive.get());
        queue.push_back({owner, Reading::exchange, methodInfo(Method::motorOff).call, 0,
                         [](int32_t, const std::string&) {}, setsMotor(Method::motorOff), true, std::move(selections),
                         false});
    }
    wake_.notify_one();
}

BoardStatus BoardWorker::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

bool BoardWorker::sweepDue(Clock::time_point now) const {
    if (status_.state == BoardStatus::State::closed) return false;
    return std::any_of(subscriptions_.begin(), subscriptions_.end(),
                       [now](const auto& entry) { return entry.second.due <= now; });
}

// Calls and sweeps take turns, so a busy line still serves both.
void BoardWorker::run() {
    std::unique_lock lock(mutex_);
    bool sweptLast = false;
    while (!stopping_) {
        if (sweepDue(Clock::now()) && (turns_.empty() || !sweptLast)) {
            sweep(lock);
            sweptLast = true;
            continue;
        }
        if (!turns_.empty()) {
            const void* const turn = turns_.front();
            turns_.pop_front();
            std::deque<Job>& queue = jobs_.at(turn);
            Job job = std::move(queue.front());
            queue.pop_front();
            if (queue.empty()) {
                jobs_.erase(turn);
            } else {
                turns_.push_back(turn);
            }
            sweptLast = false;
            runJob(lock, job);
            continue;
        }
        if (status_.state == BoardStatus::State::closed || subscriptions_.empty()) {
            wake_.wait(lock);
        } else {
            auto next = Clock::time_point::max();
            for (const auto& entry : subscriptions_) next = std::min(next, entry.second.due);
            wake_.wait_until(lock, next);
        }
    }
    // The motor-offs of connections that closed as the bridge stops still run.
    std::vector<Job> motorOffs;
    for (auto& [key, queue] : jobs_) {
        for (Job& job : queue) {
            if (job.ifMotorOwner) motorOffs.push_back(std::move(job));
        }
    }
    for (Job& job : motorOffs) runJob(lock, job);
}

void BoardWorker::runJob(std::unique_lock<std::mutex>& lock, Job& job) {
    if (job.ifMotorOwner) return turnMotorOff(lock, job);
    if (job.owner.expired()) return;
    if (job.setsMotor) motorOwner_ = job.owner;
    if (job.selects && job.selections) {
        // The board takes the low 8 bits alone: 1 and 257 select the same.
        const auto selection = static_cast<uint8_t>(job.argument & 0xff);
        Selections& used = *job.selections;
        if (std::find(used.begin(), used.end(), selection) == used.end()) used.push_back(selection);
    }
    const auto [result, words] = callBoard(lock, job.reading, job.call, job.argument);
    lock.unlock();
    job.done(result, words);
    lock.lock();
}

std::pair<int32_t, std::string> BoardWorker::callBoard(std::unique_lock<std::mutex>& lock, Reading reading, Call call,
                                                       int32_t argument) {
    const int32_t working = workingPort(status_);
    lock.unlock();
    const CallResults results = makeCall(library_, reading, call, argument, working);
    lock.lock();
    return {results.result, record(status_, reading, argument, results, openWords, onStatus_)};
}

// What a selection byte means is the board's business: each one the
// connection used is turned off, not only the last one sent.
void BoardWorker::turnMotorOff(std::unique_lock<std::mutex>& lock, const Job& job) {
    if (!same(motorOwner_, job.owner) || status_.state == BoardStatus::State::closed) return;
    motorOwner_.reset();
    const Selections used = job.selections ? *job.selections : Selections();
    if (used.empty()) {
        callBoard(lock, Reading::exchange, methodInfo(Method::motorOff).call, 0);
        return;
    }
    for (const uint8_t selection : used) {
        callBoard(lock, Reading::exchange, methodInfo(Method::talk2Motor).call, selection);
        callBoard(lock, Reading::exchange, methodInfo(Method::motorOff).call, 0);
    }
}

// Reads the union of the due subscriptions' sensors once, then gives each
// its own readings. A failed reading ends the sweep; the status tells why.
void BoardWorker::sweep(std::unique_lock<std::mutex>& lock) {
    const Clock::time_point start = Clock::now();
    std::vector<int32_t> wanted;
    std::vector<const void*> swept;
    for (auto& [key, subscription] : subscriptions_) {
        if (subscription.due > start) continue;
        for (int32_t number : subscription.sensors) {
            if (std::find(wanted.begin(), wanted.end(), number) == wanted.end()) wanted.push_back(number);
        }
        subscription.due = nextTick(start, subscription.interval);
        swept.push_back(key);
    }
    lock.unlock();
    int32_t readings[9] = {};
    int32_t failure = 0;
    for (int32_t number : wanted) {
        readings[number] = library_.sensor(number);
        if (readings[number] < 0) {
            failure = readings[number];
            break;
        }
    }
    const int64_t unixMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    lock.lock();
    record(status_, Reading::exchange, 1, {failure}, openWords, onStatus_);
    if (failure != 0) return;
    std::vector<std::pair<SampleSink, std::vector<int32_t>>> deliveries;
    for (const void* key : swept) {
        const auto found = subscriptions_.find(key);
        if (found == subscriptions_.end()) continue;  // gone during the sweep
        const Subscription& subscription = found->second;
        const bool allRead = std::all_of(subscription.sensors.begin(), subscription.sensors.end(), [&](int32_t n) {
            return std::find(wanted.begin(), wanted.end(), n) != wanted.end();
        });
        if (!allRead) continue;  // replaced by another subscription during the sweep
        std::vector<int32_t> values;
        for (int32_t number : subscription.sensors) values.push_back(readings[number]);
        deliveries.emplace_back(subscription.sink, std::move(values));
    }
    lock.unlock();
    for (const auto& [sink, values] : deliveries) sink(unixMs, values);
    lock.lock();
}
