// SPDX-License-Identifier: MIT
// The one thread that owns the library: it runs board calls, one call of each
// caller in turn, and samples the subscribed sensors, one sweep for all
// subscribers. The session's rules are Session's (rpc/session.h).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "boardStatus.h"
#include "requests.h"
#include "session.h"
#include "zarbolink.h"

class BoardWorker {
public:
    // The library's result, and its words when it is an error.
    using Done = std::function<void(int32_t result, const std::string& words)>;
    using SampleSink = std::function<void(int64_t unixMs, const std::vector<int32_t>& values)>;
    using StatusSink = std::function<void(const BoardStatus& status)>;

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
    // call is dropped unrun (at once, if it has expired already). The call is
    // told to the session (Session::called) with `connection`, the owner's
    // own, as it runs.
    void submit(std::weak_ptr<void> owner, Method method, Call call, int32_t argument, Done done,
                std::shared_ptr<Connection> connection = nullptr);

    // Answers a request of the connection `key` that the session answers
    // itself (Session::answer); nullopt for a board call, to submit. A
    // subscribe's sweeps hand each complete sweep's readings, in the order
    // asked, to `sink` on the worker; nothing is sampled while no port is open.
    std::optional<std::string> answer(const void* key, Connection& connection, const Request& request, SampleSink sink);

    // Forgets the connection `owner` (submit's, still alive) as it closes:
    // its subscription ends and, when its `connection` asked for it, the
    // motor is turned off once the calls it left queued are done
    // (Session::motorOffCalls). Its queued calls are dropped as submit says.
    void leave(const std::weak_ptr<void>& owner, std::shared_ptr<Connection> connection);

    BoardStatus status() const;

private:
    struct Job {
        std::weak_ptr<void> owner;
        Method method;
        Call call;
        int32_t argument;
        Done done;
        bool ifMotorOwner;                       // a closed connection's motor-off
        std::shared_ptr<Connection> connection;  // the owner's
    };

    void run();
    void sweep(std::unique_lock<std::mutex>& lock);
    void runJob(std::unique_lock<std::mutex>& lock, Job& job);
    // Runs `call` with `argument` on the open port, records its result in
    // the status and returns it with its words (lock held on entry and return).
    std::pair<int32_t, std::string> callBoard(std::unique_lock<std::mutex>& lock, Reading reading, Call call,
                                              int32_t argument);

    const ZarboLink& library_;
    StatusSink onStatus_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::map<const void*, std::deque<Job>> jobs_;  // by owner, each in arrival order
    std::deque<const void*> turns_;                // owners with calls waiting, next first
    std::map<const void*, SampleSink> sinks_;      // where each subscriber's samples go
    Session session_{Session::Sweeps::onTicks};
    bool stopping_ = false;
    std::thread thread_;
};
