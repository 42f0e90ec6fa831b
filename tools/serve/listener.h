// SPDX-License-Identifier: MIT
// The loopback listeners: each accepted connection becomes an HttpSession.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

class Gate;
class Server;

constexpr int kernelSendBuffer = 64 * 1024;  // bytes the kernel may hold for one client (it doubles them)
// How long a listener waits after a failed accept (no descriptor left, say)
// before it tries again: trying at once would spin until a slot frees.
constexpr auto acceptPause = std::chrono::milliseconds(100);

class Listener {
public:
    // Connections are admitted by `gate` and their sessions served by `server`.
    Listener(boost::asio::io_context& io, Gate& gate, Server& server);

    // Listens on 127.0.0.1 and ::1 (skipped, with a warning, where the
    // machine has no IPv6) at `port`, 0 for a free one, and gives the gate
    // the port. Returns the port. Throws boost::system::system_error when
    // 127.0.0.1 cannot be bound.
    uint16_t listen(uint16_t port);
    // Stops accepting; open connections go when the io_context does.
    void stop();

private:
    void accept(boost::asio::ip::tcp::acceptor& acceptor);

    boost::asio::io_context& io_;
    Gate& gate_;
    Server& server_;
    std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>> acceptors_;
};
