// SPDX-License-Identifier: MIT
// One HTTP connection: serves the dashboard's files and hands a checked
// WebSocket upgrade on /rpc to an RpcSession.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <memory>
#include <optional>

#include "gate.h"

class Server;

class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    // Takes one of the gate's connection slots for as long as the connection
    // lasts; an upgraded connection becomes a session of `server`.
    HttpSession(boost::asio::ip::tcp::socket socket, Gate& gate, Server& server);
    // Reads requests until the client goes, an upgrade or a refusal.
    void start();

    // Answers a connection past the cap with 503 and Retry-After, then closes it.
    static void refuseBusy(boost::asio::ip::tcp::socket socket);

private:
    using Request = boost::beast::http::request<boost::beast::http::empty_body>;
    void read();
    void onRead(boost::beast::error_code error);
    // Sends the response; keeps the connection only for a 200 the client wants
    // kept. inlineStyles lets the page style itself inline (the block editor).
    void respond(boost::beast::http::status status, const Request& request, std::string body, const char* type,
                 bool inlineStyles = false);
    // Answers a request that could not be read whole (431, 413), then closes.
    void refuse(boost::beast::http::status status, const char* body);

    boost::beast::tcp_stream stream_;
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::empty_body>> parser_;
    Gate& gate_;
    Server& server_;
    std::unique_ptr<Gate::Slot> slot_;
};
