// SPDX-License-Identifier: MIT
// The open JSON-RPC sessions, what they run on and where their calls go.
#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <set>
#include <string>

class BoardWorker;
class RpcSession;

// How long a connection may take to send a request (and so its WebSocket
// upgrade), and to complete the upgrade: an idle one gives its slot back.
constexpr auto handshakeTimeout = std::chrono::seconds(5);

class Server {
public:
    // Sessions run on `io`.
    explicit Server(boost::asio::io_context& io) : io_(io) {}
    // The worker that calls and subscriptions go to; set before serving.
    void attach(BoardWorker& worker) { worker_ = &worker; }

    boost::asio::io_context& io() { return io_; }
    BoardWorker& worker() { return *worker_; }

    // Sessions that hear status notifications (io thread only).
    void join(const std::shared_ptr<RpcSession>& session);
    void leave(const std::shared_ptr<RpcSession>& session);
    // Sends `text` to every joined session (io thread only); a session that
    // ends meanwhile (its client does not read) costs the others nothing.
    void broadcast(const std::string& text);
    // Closes every session with 1001 "going away" and, once all have gone
    // or after goingAwayTime (dropping the ones left), stops the io_context
    // (io thread only).
    void goAway();

private:
    boost::asio::io_context& io_;
    BoardWorker* worker_ = nullptr;
    std::set<std::shared_ptr<RpcSession>> sessions_;
    bool goingAway_ = false;
};
