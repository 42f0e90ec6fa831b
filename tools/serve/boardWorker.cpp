// SPDX-License-Identifier: MIT
#include "boardWorker.h"

#include <algorithm>

#include "diagnosis.h"

using Clock = std::chrono::steady_clock;

namespace {

// A port that does not open, explained as the CLI explains it.
std::string openFailureWords(int32_t port) { return openFailureInWords(DeviceLayout(), port); }

}  // namespace

// thread_ is the last member declared, so everything run() touches is constructed before the
// thread starts.
BoardWorker::BoardWorker(const ZarboLink& library, StatusSink onStatus)
    : library_(library), onStatus_(std::move(onStatus)), thread_([this] { run(); }) {}

BoardWorker::~BoardWorker() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so that the worker cannot miss it between testing stopping_ and
        // going to sleep.
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
    // Only after the join, when the worker can no longer be inside a library call.
    library_.close();
}

void BoardWorker::submit(std::weak_ptr<void> owner, Method method, Call call, int32_t argument, Done done,
                         std::shared_ptr<Connection> connection) {
    const std::shared_ptr<void> alive = owner.lock();
    if (!alive) return;
    {
        std::lock_guard lock(mutex_);
        std::deque<Job>& queue = jobs_[alive.get()];
        if (queue.empty()) turns_.push_back(alive.get());
        queue.push_back({std::move(owner), method, call, argument, std::move(done), false, std::move(connection)});
    }
    wake_.notify_one();
}

std::optional<std::string> BoardWorker::answer(const void* key, Connection& connection, const Request& request,
                                               SampleSink sink) {
    std::optional<std::string> reply;
    {
        std::lock_guard lock(mutex_);
        reply = session_.answer(key, connection, request, Clock::now());
        if (!reply || request.method != Method::subscribe) return reply;
        sinks_[key] = std::move(sink);
    }
    wake_.notify_one();
    return reply;
}

void BoardWorker::leave(const std::weak_ptr<void>& owner, std::shared_ptr<Connection> connection) {
    const std::shared_ptr<void> alive = owner.lock();
    if (!alive) return;
    {
        std::lock_guard lock(mutex_);
        sinks_.erase(alive.get());
        if (!session_.leave(alive.get(), *connection)) return;
        // Behind the connection's queued calls, which may yet set the motor.
        std::deque<Job>& queue = jobs_[alive.get()];
        if (queue.empty()) turns_.push_back(alive.get());
        queue.push_back({owner, Method::motorOff, methodInfo(Method::motorOff).call, 0,
                         [](int32_t, const std::string&) {}, true, std::move(connection)});
    }
    wake_.notify_one();
}

BoardStatus BoardWorker::status() const {
    std::lock_guard lock(mutex_);
    return session_.status();
}

// Calls and sweeps take turns, so a busy line still serves both.
void BoardWorker::run() {
    std::unique_lock lock(mutex_);
    bool sweptLast = false;
    while (!stopping_) {
        const std::optional<Clock::time_point> nextSweep = session_.nextSweep();
        if (nextSweep && *nextSweep <= Clock::now() && (turns_.empty() || !sweptLast)) {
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
        if (nextSweep) {
            wake_.wait_until(lock, *nextSweep);
        } else {
            wake_.wait(lock);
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
    if (job.ifMotorOwner) {
        for (const BoardCall& call : session_.motorOffCalls(job.owner, *job.connection))
            callBoard(lock, Reading::exchange, call.call, call.argument);
        return;
    }
    if (job.owner.expired()) return;
    session_.called(job.owner, job.connection.get(), job.method, job.argument);
    const auto [result, words] = callBoard(lock, methodInfo(job.method).reading, job.call, job.argument);
    lock.unlock();
    job.done(result, words);
    lock.lock();
}

std::pair<int32_t, std::string> BoardWorker::callBoard(std::unique_lock<std::mutex>& lock, Reading reading, Call call,
                                                       int32_t argument) {
    const int32_t working = workingPort(session_.status());
    lock.unlock();
    const CallResults results = makeCall(library_, reading, call, argument, working);
    lock.lock();
    return {results.result, record(session_.status(), reading, argument, results, openFailureWords, onStatus_)};
}

// Reads the due subscriptions' sensors once, then gives each its own
// readings. A failed reading ends the sweep; the status tells why.
void BoardWorker::sweep(std::unique_lock<std::mutex>& lock) {
    const SweepPlan plan = session_.planSweep(Clock::now());
    lock.unlock();
    int32_t readings[9] = {};
    const int32_t failure = readSweep(library_, plan, readings);
    const int64_t unixMs = unixMsNow();
    lock.lock();
    record(session_.status(), Reading::exchange, 1, {failure}, openFailureWords, onStatus_);
    if (failure != 0) return;
    std::vector<std::pair<SampleSink, std::vector<int32_t>>> deliveries;
    for (Sample& sample : session_.samples(plan, readings)) {
        const auto sink = sinks_.find(sample.key);
        if (sink != sinks_.end()) deliveries.emplace_back(sink->second, std::move(sample.values));
    }
    lock.unlock();
    for (const auto& [sink, values] : deliveries) sink(unixMs, values);
    lock.lock();
}
