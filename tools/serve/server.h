// SPDX-License-Identifier: MIT
// The loopback HTTP and WebSocket server: the listeners, the checks every
// request passes, and the open JSON-RPC sessions.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class BoardWorker;
class RpcSession;

constexpr int connectionLimit = 32;
constexpr int kernelSendBuffer = 64 * 1024;  // bytes the kernel may hold for one client (it doubles them)
// How long a connection may take to send a request (and so its WebSocket
// upgrade), and to complete the upgrade: an idle one gives its slot back.
constexpr auto handshakeTimeout = std::chrono::seconds(5);

class Server {
public:
    // Holds one of the server's connections; gives it back when destroyed.
    // It shares the count rather than pointing at the server: at exit the
    // io_context destroys the sessions it still holds after the server is gone.
    class Slot {
    public:
        explicit Slot(Server& server) : count_(server.connections_) { ++*count_; }
        ~Slot() { --*count_; }
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;

    private:
        std::shared_ptr<int> count_;
    };

    Server(boost::asio::io_context& io, std::vector<std::string> allowedOrigins);

    // Listens on 127.0.0.1 and ::1 (skipped, with a warning, where the
    // machine has no IPv6) at `port`, 0 for a free one. Returns the port.
    // Throws boost::system::system_error when 127.0.0.1 cannot be bound.
    uint16_t listen(uint16_t port);
    // The worker that calls and subscriptions go to; set before serving.
    void attach(BoardWorker& worker) { worker_ = &worker; }
    // Stops accepting; open connections go when the io_context does.
    void stop();

    // DNS rebinding guard: Host must name loopback with our port.
    bool hostAllowed(std::string_view host) const;
    // A browser page may drive the board only from our own pages or an origin
    // given with --allow-origin. A missing Origin is not a browser's request.
    bool originAllowed(std::string_view origin, bool present) const;

    // What the sessions run on and hand their calls to.
    boost::asio::io_context& io() { return io_; }
    BoardWorker& worker() { return *worker_; }

    // Sessions that hear status notifications (io thread only).
    void join(const std::shared_ptr<RpcSession>& session) { sessions_.insert(session); }
    void leave(const std::shared_ptr<RpcSession>& session) { sessions_.erase(session); }
    // Sends `text` to every joined session (io thread only); a session that
    // ends meanwhile (its client does not read) costs the others nothing.
    void broadcast(const std::string& text);

private:
    void accept(boost::asio::ip::tcp::acceptor& acceptor);

    boost::asio::io_context& io_;
    std::vector<std::string> allowedOrigins_;
    std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>> acceptors_;
    std::set<std::shared_ptr<RpcSession>> sessions_;
    BoardWorker* worker_ = nullptr;
    uint16_t port_ = 0;
    std::shared_ptr<int> connections_ = std::make_shared<int>(0);
};
