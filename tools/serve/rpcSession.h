// SPDX-License-Identifier: MIT
// One WebSocket connection speaking JSON-RPC 2.0: its calls go to the board's
// worker, its replies and notifications leave in order.
#pragma once

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "boardWorker.h"
#include "gate.h"
#include "requests.h"

class Server;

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
    // The answers of one batch, sent as one array when its last request is done.
    struct Batch {
        std::vector<std::string> answers;
        size_t pending = 0;
    };

    void read();
    void onMessage(boost::beast::error_code error);
    // Runs one request; its answer (empty for none) goes to `batch`, or alone without one.
    void handle(Parsed parsed, const std::shared_ptr<Batch>& batch);
    void answer(const std::shared_ptr<Batch>& batch, std::string text);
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
    bool motorOffOnClose_ = false;  // asked for: the worker turns the motor off as this closes
    // The motor selections this connection's calls have sent, for that motor-off.
    std::shared_ptr<BoardWorker::Selections> selections_ = std::make_shared<BoardWorker::Selections>();
};
