// SPDX-License-Identifier: MIT
#include "rpcSession.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <vector>

#include "boardWorker.h"
#include "requests.h"

namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

// How long the clients have to take the close frame before the bridge exits anyway.
constexpr auto goingAwayTime = std::chrono::seconds(1);

}  // namespace

// Carries JSON-RPC over one WebSocket. Each read handles one message and then starts the next
// read. Some requests are answered at once, while board calls go to the worker, whose callback
// posts the result back to the io_context. Replies meet in answer(), which gathers batches, and
// leave through send(), whose queue allows one write at a time. Session state is touched on the io
// thread only. Pending socket operations hold a shared pointer to the session, but worker
// callbacks hold a weak one, so a slow board doesn't keep a closed connection alive.
RpcSession::RpcSession(beast::tcp_stream stream, Server& server, std::unique_ptr<Gate::Slot> slot)
    : socket_(std::move(stream)), server_(server), slot_(std::move(slot)) {}

void RpcSession::accept(beast::http::request<beast::http::empty_body> request) {
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.handshake_timeout = handshakeTimeout;
    socket_.set_option(timeouts);
    // The decorator must be in place before async_accept, which builds the upgrade response.
    socket_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(beast::http::field::server, "zarbolink-serve"); }));
    socket_.read_message_max(messageLimit);
    // A failed upgrade needs no finish(): the session has not joined the server yet, and dropping
    // `self` releases it.
    socket_.async_accept(request, [self = shared_from_this()](beast::error_code error) {
        if (error) return;
        self->server_.join(self);
        self->read();
    });
}

void RpcSession::read() {
    socket_.async_read(buffer_,
                       [self = shared_from_this()](beast::error_code error, size_t) { self->onMessage(error); });
}

void RpcSession::onMessage(beast::error_code error) {
    // An over-size message fails the read; Beast closes with 1009.
    if (error) return finish();
    if (!socket_.got_text()) {
        // JSON-RPC travels as text; a binary frame is data we do not take.
        closing_ = true;
        socket_.async_close(websocket::close_code::unknown_data, [self = shared_from_this()](beast::error_code) {});
        return finish();
    }
    const std::string text = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    Message message = parseMessage(text);
    if (!message.batch) {
        handle(std::move(message.parts.front()), nullptr);
    } else {
        auto batch = std::make_shared<BatchReplies>(message.parts.size());
        for (Parsed& part : message.parts) handle(std::move(part), batch);
    }
    read();
}

void RpcSession::answer(const std::shared_ptr<BatchReplies>& batch, std::string text) {
    if (batch) text = batch->add(std::move(text));
    if (!text.empty()) send(std::move(text));
}

void RpcSession::handle(Parsed parsed, const std::shared_ptr<BatchReplies>& batch) {
    if (!parsed.request) return answer(batch, std::move(parsed.errorReply));
    const Request& request = *parsed.request;
    const Json id = request.id.value_or(nullptr);
    auto reply = [&](std::string text) { answer(batch, request.id ? std::move(text) : std::string()); };
    BoardWorker& worker = server_.worker();
    BoardWorker::SampleSink sink;
    if (request.method == Method::subscribe) {
        std::weak_ptr<RpcSession> weak = weak_from_this();
        boost::asio::io_context& io = server_.io();
        sink = [weak, &io](int64_t unixMs, const std::vector<int32_t>& values) {
            boost::asio::post(io, [weak, sample = sensorsNotification(unixMs, values)]() mutable {
                if (auto session = weak.lock()) session->send(std::move(sample));
            });
        };
    }
    if (std::optional<std::string> text = worker.answer(this, *connection_, request, std::move(sink)))
        return answer(batch, std::move(*text));
    if (unansweredLimit <= unanswered_)
        return reply(
            errorReply(id, tooManyCallsCode,
                       "Too many unanswered calls on this connection (" + std::to_string(unansweredLimit) + ")"));
    ++unanswered_;
    std::weak_ptr<RpcSession> weak = weak_from_this();
    boost::asio::io_context& io = server_.io();
    worker.submit(
        weak, request.method, request.call, request.argument,
        [weak, &io, id, batch, answers = request.id.has_value()](int32_t result, const std::string& words) {
            boost::asio::post(io, [weak, id, batch, answers, result, words] {
                auto session = weak.lock();
                if (!session) return;
                --session->unanswered_;
                session->answer(batch, answers ? libraryReply(id, result, words) : std::string());
            });
        },
        connection_);
}

void RpcSession::send(std::string text) {
    if (finished_ || closing_) return;
    // A client that stops reading loses its own connection, nobody else's.
    if (outgoing_.size() >= outgoingLimit || outgoingBytes_ + text.size() > outgoingByteLimit) {
        beast::get_lowest_layer(socket_).socket().close();
        return finish();
    }
    // The message being written still counts towards both limits, as it leaves the queue only when
    // its write completes.
    outgoingBytes_ += text.size();
    outgoing_.push_back(std::move(text));
    if (!writing_) write();
}

void RpcSession::write() {
    writing_ = true;
    socket_.text(true);
    // The write borrows the front string. Appending to a deque leaves references to its elements
    // valid, so send() may queue more meanwhile.
    socket_.async_write(boost::asio::buffer(outgoing_.front()),
                        [self = shared_from_this()](beast::error_code error, size_t) {
                            self->outgoingBytes_ -= self->outgoing_.front().size();
                            self->outgoing_.pop_front();
                            if (error) {
                                self->writing_ = false;
                                return self->finish();
                            }
                            // After a close frame no message may follow it.
                            if (self->outgoing_.empty() || self->closing_) {
                                self->writing_ = false;
                            } else {
                                self->write();
                            }
                        });
}

void RpcSession::goAway() {
    if (finished_ || closing_) return;
    closing_ = true;
    // A failing read may reach finish() before this handler does; finished_ makes the second call
    // harmless.
    socket_.async_close({websocket::close_code::going_away, "going away"},
                        [self = shared_from_this()](beast::error_code) { self->finish(); });
}

void RpcSession::drop() {
    beast::error_code ignored;
    beast::get_lowest_layer(socket_).socket().close(ignored);
    finish();
}

void RpcSession::finish() {
    if (finished_) return;
    finished_ = true;
    server_.worker().leave(weak_from_this(), connection_);
    server_.leave(shared_from_this());
}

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
