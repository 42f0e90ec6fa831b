// SPDX-License-Identifier: MIT
#include "httpSession.h"

#include <boost/beast/websocket.hpp>
#include <chrono>

#include "assets.h"
#include "rpcSession.h"

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr auto requestTimeout = std::chrono::seconds(30);
constexpr uint32_t headerLimit = 8192;

}  // namespace

HttpSession::HttpSession(boost::asio::ip::tcp::socket socket, Server& server)
    : stream_(std::move(socket)), server_(server), slot_(std::make_unique<Server::Slot>(server)) {}

void HttpSession::start() { read(); }

void HttpSession::read() {
    parser_.emplace();
    parser_->header_limit(headerLimit);
    stream_.expires_after(requestTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code error, size_t) { self->onRead(error); });
}

void HttpSession::onRead(beast::error_code error) {
    if (error) {
        stream_.socket().close(error);
        return;
    }
    const Request& request = parser_->get();
    if (!server_.hostAllowed(request[http::field::host]))
        return respond(http::status::misdirected_request, request,
                       "Host must be 127.0.0.1, localhost or [::1] with this port\n", "text/plain");
    if (beast::websocket::is_upgrade(request)) {
        if (request.target() != "/rpc") return respond(http::status::not_found, request, "Not found\n", "text/plain");
        const bool hasOrigin = request.find(http::field::origin) != request.end();
        if (!server_.originAllowed(request[http::field::origin], hasOrigin))
            return respond(http::status::forbidden, request, "Origin not allowed\n", "text/plain");
        stream_.expires_never();
        auto session = std::make_shared<RpcSession>(std::move(stream_), server_, std::move(slot_));
        session->accept(parser_->release());
        return;
    }
    if (request.method() != http::verb::get && request.method() != http::verb::head)
        return respond(http::status::method_not_allowed, request, "Only GET\n", "text/plain");
    const Asset* asset = findAsset(request.target());
    if (asset == nullptr) return respond(http::status::not_found, request, "Not found\n", "text/plain");
    respond(http::status::ok, request, std::string(reinterpret_cast<const char*>(asset->data), asset->size),
            asset->type);
}

void HttpSession::respond(http::status status, const Request& request, std::string body, const char* type) {
    auto response = std::make_shared<http::response<http::string_body>>(status, request.version());
    response->set(http::field::server, "zarbolink-serve");
    response->set(http::field::content_type, type);
    response->set(http::field::cache_control, "no-store");
    response->set("X-Content-Type-Options", "nosniff");
    response->set("X-Frame-Options", "DENY");
    // The Web Serial client compiles its WebAssembly, which it carries as a
    // data: URL; nothing else is loosened.
    response->set("Content-Security-Policy",
                  "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; connect-src 'self' data:; "
                  "frame-ancestors 'none'");
    response->keep_alive(status == http::status::ok && request.keep_alive());
    response->body() = request.method() == http::verb::head ? std::string() : std::move(body);
    response->prepare_payload();
    if (request.method() == http::verb::head) response->content_length(body.size());
    http::async_write(stream_, *response, [self = shared_from_this(), response](beast::error_code error, size_t) {
        if (error || !response->keep_alive()) {
            self->stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, error);
            return;
        }
        self->read();
    });
}
