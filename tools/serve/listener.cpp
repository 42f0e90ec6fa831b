// SPDX-License-Identifier: MIT
#include "listener.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <iostream>

#include "gate.h"
#include "httpSession.h"

namespace asio = boost::asio;
using asio::ip::tcp;

Listener::Listener(asio::io_context& io, Gate& gate, Server& server) : io_(io), gate_(gate), server_(server) {}

uint16_t Listener::listen(uint16_t port) {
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
    const uint16_t bound = open("127.0.0.1", port);
    try {
        open("::1", bound);
    } catch (const boost::system::system_error& error) {
        std::cerr << "zarbolink serve: not listening on [::1]:" << bound << ": " << error.code().message() << '\n';
    }
    gate_.setPort(bound);
    for (auto& acceptor : acceptors_) accept(*acceptor);
    return bound;
}

void Listener::accept(tcp::acceptor& acceptor) {
    acceptor.async_accept([this, &acceptor](boost::system::error_code error, tcp::socket socket) {
        if (error == asio::error::operation_aborted || !acceptor.is_open()) return;
        if (error) {
            // Out of descriptors (EMFILE), say: the connection waits in the
            // backlog until a session ends and frees one.
            auto pause = std::make_shared<asio::steady_timer>(io_, acceptPause);
            pause->async_wait([this, &acceptor, pause](boost::system::error_code) {
                if (acceptor.is_open()) accept(acceptor);
            });
            return;
        }
        // A reply and the status notification it caused leave as two
        // writes: without this the second waits for the client's delayed ACK.
        socket.set_option(tcp::no_delay(true), error);
        // What the kernel holds for a client that does not read counts
        // towards its cap too: unset, it grows to megabytes per client.
        socket.set_option(asio::socket_base::send_buffer_size(kernelSendBuffer), error);
        // Past the cap a connection is refused with 503; the others go on.
        if (gate_.full()) {
            HttpSession::refuseBusy(std::move(socket));
        } else {
            std::make_shared<HttpSession>(std::move(socket), gate_, server_)->start();
        }
        accept(acceptor);
    });
}

void Listener::stop() {
    for (auto& acceptor : acceptors_) acceptor->close();
}
