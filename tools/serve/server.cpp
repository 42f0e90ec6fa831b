// SPDX-License-Identifier: MIT
#include "server.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <iostream>

#include "httpSession.h"
#include "rpcSession.h"

namespace asio = boost::asio;
using asio::ip::tcp;

Server::Server(asio::io_context& io, std::vector<std::string> allowedOrigins)
    : io_(io), allowedOrigins_(std::move(allowedOrigins)) {}

uint16_t Server::listen(uint16_t port) {
    auto open = [this](const char* address, uint16_t at) {
        auto acceptor = std::make_unique<tcp::acceptor>(io_);
        const tcp::endpoint endpoint(asio::ip::make_address(address), at);
        acceptor->open(endpoint.protocol());
        acceptor->set_option(tcp::acceptor::reuse_address(true));
        if (endpoint.protocol() == tcp::v6()) acceptor->set_option(asio::ip::v6_only(true));
        acceptor->bind(endpoint);
        acceptor->listen();
        acceptors_.push_back(std::move(acceptor));
        return acceptors_.back()->local_endpoint().port();
    };
    port_ = open("127.0.0.1", port);
    try {
        open("::1", port_);
    } catch (const boost::system::system_error& error) {
        std::cerr << "zarbolink serve: not listening on [::1]:" << port_ << ": " << error.code().message() << '\n';
    }
    for (auto& acceptor : acceptors_) accept(*acceptor);
    return port_;
}

void Server::accept(tcp::acceptor& acceptor) {
    acceptor.async_accept([this, &acceptor](boost::system::error_code error, tcp::socket socket) {
        if (error == asio::error::operation_aborted) return;
        if (!error) {
            // A reply and the status notification it caused leave as two
            // writes: without this the second waits for the client's delayed ACK.
            socket.set_option(tcp::no_delay(true), error);
            // What the kernel holds for a client that does not read counts
            // towards its cap too: unset, it grows to megabytes per client.
            socket.set_option(asio::socket_base::send_buffer_size(kernelSendBuffer), error);
            // Past the cap a connection is refused with 503; the others go on.
            if (*connections_ < connectionLimit) {
                std::make_shared<HttpSession>(std::move(socket), *this)->start();
            } else {
                HttpSession::refuseBusy(std::move(socket));
            }
        }
        accept(acceptor);
    });
}

void Server::stop() {
    for (auto& acceptor : acceptors_) acceptor->close();
}

bool Server::hostAllowed(std::string_view host) const {
    const std::string port = ":" + std::to_string(port_);
    for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) {
        if (host == name + port) return true;
    }
    return false;
}

bool Server::originAllowed(std::string_view origin, bool present) const {
    if (!present) return true;
    if (hostAllowed(origin.substr(0, 7) == "http://" ? origin.substr(7) : std::string_view())) return true;
    for (const std::string& allowed : allowedOrigins_) {
        if (origin == allowed) return true;
    }
    return false;
}

void Server::broadcast(const std::string& text) {
    // send() may end a session, which leaves sessions_: walk a copy.
    const std::vector<std::shared_ptr<RpcSession>> sessions(sessions_.begin(), sessions_.end());
    for (const auto& session : sessions) session->send(text);
}
