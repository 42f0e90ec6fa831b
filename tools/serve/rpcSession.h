// SPDX-License-Identifier: MIT
// The open JSON-RPC sessions: each WebSocket connection speaking JSON-RPC 2.0,
// whose calls go to the board's worker and whose replies and notifications
// leave in order, and the server that holds them, what they run on and where
// their calls go. One room, as each calls the other.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "boardWorker.h"
#include "gate.h"
#include "requests.h"
#include "session.h"

class Server;

// How long a connection may take to send a request (and so its WebSocket
// upgrade), and to complete the upgrade: an idle one gives its slot back.
constexpr auto handshakeTimeout = std::chrono::seconds(5);

constexpr int unansweredLimit = 64;               // calls of one connection waiting for the board
constexpr size_t outgoingLimit = 1024;            // messages queued for a client that does not read
constexpr size_t outgoingByteLimit = 256 * 1024;  // and their bytes: replies echo ids of up to 4 KiB

class RpcSession : public std::enable_shared_from_this<RpcSession> {
public:
    RpcSession(boost::beast::tcp_stream stream, Server& server, std::unique_ptr<Gate::Slot> slot);
    // Completes the upgrade `request` asked for, then serves until the client goes.
    void accept(boost::beast::http::request<boost::beast::http::empty_body> request);
    // Queues a message for the client (io thread only). A client with
    // outgoingLimit messages or outgoingByteLimit bytes waiting is closed
    // instead, and leaves the server's sessions (which may be being walked).
    void send(std::string text);
    // Closes the connection with 1001 "going away", as the server stops;
    // nothing more is sent (io thread only).
    void goAway();
    // Drops the connection at once, for a client that did not answer
    // goAway's close frame in time: it leaves as a lost one does, its
    // motor-off queued (io thread only).
    void drop();

private:
    void read();
    void onMessage(boost::beast::error_code error);
    // Runs one request; its answer (empty for none) goes to `batch`, or alone without one.
    void handle(Parsed parsed, const std::shared_ptr<BatchReplies>& batch);
    void answer(const std::shared_ptr<BatchReplies>& batch, std::string text);
    void write();
    void finish();

    boost::beast::websocket::stream<boost::beast::tcp_stream> socket_;
    boost::beast::flat_buffer buffer_;
    std::deque<std::string> outgoing_;
    size_t outgoingBytes_ = 0;
    Server& server_;
    std::unique_ptr<Gate::Slot> slot_;
    int unanswered_ = 0;
    bool writing_ = false;
    bool closing_ = false;  // a close frame is on its way: no more messages
    bool finished_ = false;
    // This connection's part of the session, for the motor-off as it closes.
    std::shared_ptr<Connection> connection_ = std::make_shared<Connection>();
};

// The open sessions, what they run on and where their calls go.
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
