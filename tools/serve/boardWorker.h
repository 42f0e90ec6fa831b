// SPDX-License-Identifier: MIT
// The one thread that owns the library: it runs board calls, one call of each
// caller in turn, and samples the subscribed sensors, one sweep for all subscribers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "boardStatus.h"
#include "requests.h"
#include "zarbolink.h"

class BoardWorker {
public:
    // The library's result, and its words when it is an error.
    using Done = std::function<void(int32_t result, const std::string& words)>;
    using SampleSink = std::function<void(int64_t unixMs, const std::vector<int32_t>& values)>;
    using StatusSink = std::function<void(const BoardStatus& status)>;
    // The motor selections (talk2Motor's low 8 bits) one connection has had
    // sent, in the order of first use; read and written on the worker alone.
    using Selections = std::vector<uint8_t>;

    // Starts the worker over a loaded library. `onStatus` is called on the
    // worker whenever the state or its error changes.
    BoardWorker(const ZarboLink& library, StatusSink onStatus);
    // Stops the worker and closes the port; a motor-off that a closed
    // connection left behind (leave) still runs first.
    ~BoardWorker();
    BoardWorker(const BoardWorker&) = delete;
    BoardWorker& operator=(const BoardWorker&) = delete;

    // Queues `call` (a board method's library call, methodInfo(method).call
    // or, for sensor, the one its mode picks) with `argument` behind the
    // earlier calls of the same `owner`; owners take turns, one call each, so
    // one owner's long queue delays another's call by one call at most.
    // `done` runs on the worker with the library's result and, for an error,
    // its words (a port that does not open explained as the CLI explains it),
    // unless `owner` has expired by the time the call's turn comes: then the
    // call is dropped unrun (at once, if it has expired already). A
    // talk2Motor that runs adds its selection to `selections` (the owner's own).
    void submit(std::weak_ptr<void> owner, Method method, Call call, int32_t argument, Done done,
                std::shared_ptr<Selections> selections = nullptr);

    // Samples `sensors` every `interval` for `key` (replacing its earlier
    // subscription) and hands each complete sweep's readings, in the order
    // asked, to `sink` on the worker. Nothing is sampled while no port is open.
    void subscribe(const void* key, std::vector<int32_t> sensors, std::chrono::milliseconds interval, SampleSink sink);
    void unsubscribe(const void* key);

    // Forgets the connection `owner` (submit's, still alive) as it closes:
    // its subscription ends and, when `motorOff`, the motor is turned off
    // once the calls it left queued are done, if the last call that set the
    // motor (setsMotor) was its own and a port is open: each of its
    // `selections` in turn is selected and turned off, or with none the
    // motor is turned off once. Its queued calls are dropped as submit says.
    void leave(const std::weak_ptr<void>& owner, bool motorOff, std::shared_ptr<Selections> selections);

    BoardStatus status() const;

private:
    struct Job {
        std::weak_ptr<void> owner;
        Reading reading;
        Call call;
        int32_t argument;
        Done done;
        bool setsMotor;
        bool ifMotorOwner;  // a closed connection's motor-off: runs only while `owner` owns the motor
        std::shared_ptr<Selections> selections;  // the owner's, which a talk2Motor adds to
        bool selects;                            // a talk2Motor
    };
    struct Subscription {
        std::vector<int32_t> sensors;
        std::chrono::milliseconds interval;
        std::chrono::steady_clock::time_point due;
        SampleSink sink;
    };

    void run();
    bool sweepDue(std::chrono::steady_clock::time_point now) const;
    void sweep(std::unique_lock<std::mutex>& lock);
    void runJob(std::unique_lock<std::mutex>& lock, Job& job);
    // Runs `call` with `argument` on the open port, records its result in
    // the status and returns it with its words (lock held on entry and return).
    std::pair<int32_t, std::string> callBoard(std::unique_lock<std::mutex>& lock, Reading reading, Call call,
                                              int32_t argument);
    // A closed connection's motor-off (job.ifMotorOwner): every selection it
    // used turned off, or the motor once.
    void turnMotorOff(std::unique_lock<std::mutex>& lock, const Job& job);

    const ZarboLink& library_;
    StatusSink onStatus_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::map<const void*, std::deque<Job>> jobs_;  // by owner, each in arrival order
    std::deque<const void*> turns_;                // owners with calls waiting, next first
    std::map<const void*, Subscription> subscriptions_;
    // Whose call last set the motor. Held weakly, so that a connection gone
    // is never taken for a new one at the same address.
    std::weak_ptr<void> motorOwner_;
    BoardStatus status_;
    bool stopping_ = false;
    std::thread thread_;
};
