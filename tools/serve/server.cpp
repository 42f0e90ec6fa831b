// SPDX-License-Identifier: MIT
#include "server.h"

#include <boost/asio/steady_timer.hpp>
#include <vector>

#include "rpcSession.h"

namespace {

// How long the clients have to take the close frame before the bridge exits anyway.
constexpr auto goingAwayTime = std::chrono::seconds(1);

}  // namespace

void Server::join(const std::shared_ptr<RpcSession>& session) {
    if (goingAway_) return session->goAway();
    sessions_.insert(session);
}

void Server::leave(const std::shared_ptr<RpcSession>& session) {
    sessions_.erase(session);
    if (goingAway_ && sessions_.empty()) io_.stop();
}

void Server::broadcast(const std::string& text) {
    // send() may end a session, which leaves sessions_: walk a copy.
    const std::vector<std::shared_ptr<RpcSession>> sessions(sessions_.begin(), sessions_.end());
    for (const auto& session : sessions) session->send(text);
}

void Server::goAway() {
    goingAway_ = true;
    if (sessions_.empty()) return io_.stop();
    auto deadline = std::make_shared<boost::asio::steady_timer>(io_, goingAwayTime);
    deadline->async_wait([this, deadline](boost::system::error_code) {
        // A client that never answered still leaves as a lost one does, so
        // that its motor-off is queued before the worker stops.
        const std::vector<std::shared_ptr<RpcSession>> left(sessions_.begin(), sessions_.end());
        for (const auto& session : left) session->drop();
        io_.stop();
    });
    const std::vector<std::shared_ptr<RpcSession>> sessions(sessions_.begin(), sessions_.end());
    for (const auto& session : sessions) session->goAway();
}
