// SPDX-License-Identifier: MIT
#include "httpSession.h"

#include <boost/beast/websocket.hpp>
#include <array>
#include <chrono>

#include "assets.h"
#include "rpcSession.h"

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// The most header bytes the parser takes; a longer header ends the read with header_limit, which
// onRead answers with 431.
constexpr uint32_t headerLimit = 8192;
constexpr auto lingerTime = std::chrono::seconds(1);

using Response = http::response<http::string_body>;

void setCommonFields(Response& response, const char* type, bool inlineStyles = false) {
    response.set(http::field::server, "zarbolink-serve");
    response.set(http::field::content_type, type);
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("X-Frame-Options", "DENY");
    // The Web Serial client compiles its WebAssembly, which it carries as a
    // data: URL; the block editor's Blockly styles its workspace inline.
    // Nothing else is loosened.
    response.set("Content-Security-Policy",
                 std::string("default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; connect-src 'self' data:; ") +
                     (inlineStyles ? "style-src 'self' 'unsafe-inline'; " : "") + "frame-ancestors 'none'");
}

// Reads and drops what the client still sends, until it closes or the
// stream's deadline passes.
void drain(std::shared_ptr<beast::tcp_stream> stream, std::shared_ptr<std::array<char, 1024>> scratch) {
    // The handler's copies keep the stream and the buffer alive during the read. When it does not
    // read again, the last references go and the socket closes.
    stream->async_read_some(boost::asio::buffer(*scratch), [stream, scratch](beast::error_code error, size_t) {
        if (!error) drain(stream, scratch);
    });
}

// Sends a prepared `response` and closes: the send side first, then the rest
// once the client has closed or lingerTime has passed. Closing with unread
// input (a body we refused) would reset the connection and could lose the answer.
void answerAndClose(beast::tcp_stream stream, std::shared_ptr<Response> response) {
    auto closing = std::make_shared<beast::tcp_stream>(std::move(stream));
    // Set once and not renewed, so the write and the draining share this one second, however
    // steadily the client keeps sending.
    closing->expires_after(lingerTime);
    http::async_write(*closing, *response, [closing, response](beast::error_code error, size_t) {
        if (error) return;
        // Tells the client that the answer is complete while this side can still read.
        closing->socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, error);
        drain(closing, std::make_shared<std::array<char, 1024>>());
    });
}

// A response that closes the connection, for a request that could not be read whole.
std::shared_ptr<Response> closingResponse(http::status status, const char* body) {
    // 11 is HTTP/1.1 in Beast's notation, fixed here because the request may not have been read
    // far enough to give its own version.
    auto response = std::make_shared<Response>(status, 11);
    setCommonFields(*response, "text/plain");
    response->body() = body;
    response->keep_alive(false);
    response->prepare_payload();
    return response;
}

}  // namespace

// The slot is taken on construction and returned with the session, unless an upgrade passes it on.
HttpSession::HttpSession(boost::asio::ip::tcp::socket socket, Gate& gate, Server& server)
    : stream_(std::move(socket)), gate_(gate), server_(server), slot_(std::make_unique<Gate::Slot>(gate)) {}

void HttpSession::start() { read(); }

// Builds no HttpSession, so the refused connection takes no slot.
void HttpSession::refuseBusy(boost::asio::ip::tcp::socket socket) {
    auto response = closingResponse(http::status::service_unavailable, "Too many connections\n");
    response->set(http::field::retry_after, "1");
    answerAndClose(beast::tcp_stream(std::move(socket)), std::move(response));
}

void HttpSession::read() {
    // A Beast parser reads a single message, so each request gets a new one. buffer_ stays, as it
    // may already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(headerLimit);
    // Set anew for each request, so it also limits how long a kept connection may sit idle.
    stream_.expires_after(handshakeTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code error, size_t) { self->onRead(error); });
}

void HttpSession::onRead(beast::error_code error) {
    // These two errors come from a client that can still be answered, so they are tested before
    // the general case, which only closes.
    if (error == http::error::header_limit)
        return refuse(http::status::request_header_fields_too_large, "Request header fields too large\n");
    // The empty body's reader refuses any body, sized or chunked.
    if (error == http::error::unexpected_body) return refuse(http::status::payload_too_large, "No body taken\n");
    if (error) {
        stream_.socket().close(error);
        return;
    }
    // Refers into parser_, so it is valid only until the parser is released or replaced by the
    // next read().
    const Request& request = parser_->get();
    // Comes before the upgrade and the files, so that neither can be reached under another host
    // name. A missing Host reads as empty and is refused as well.
    if (!gate_.hostAllowed(request[http::field::host]))
        return respond(http::status::misdirected_request, request,
                       "Host must be 127.0.0.1, localhost or [::1] with this port\n", "text/plain");
    if (beast::websocket::is_upgrade(request)) {
        if (request.target() != "/rpc") return respond(http::status::not_found, request, "Not found\n", "text/plain");
        // The lookup by name gives an empty string for a missing and for an empty Origin alike;
        // only find tells them apart, and originAllowed lets just the missing one through.
        const bool hasOrigin = request.find(http::field::origin) != request.end();
        if (!gate_.originAllowed(request[http::field::origin], hasOrigin)) {
            gate_.tellRefused(request[http::field::origin]);
            return respond(http::status::forbidden, request, "Origin not allowed\n", "text/plain");
        }
        // The deadline set in read() would otherwise still run and cut off the WebSocket.
        stream_.expires_never();
        // The slot moves along with the stream, so an upgraded connection still counts towards
        // connectionLimit.
        auto session = std::make_shared<RpcSession>(std::move(stream_), server_, std::move(slot_));
        session->accept(parser_->release());
        return;
    }
    if (request.method() != http::verb::get && request.method() != http::verb::head)
        return respond(http::status::method_not_allowed, request, "Only GET and HEAD\n", "text/plain");
    const Asset* asset = findAsset(request.target());
    if (asset == nullptr) return respond(http::status::not_found, request, "Not found\n", "text/plain");
    // Compares the path of the asset found, not the target, so "/blocks" and "/blocks?x=1" get the
    // inline styles as well.
    respond(http::status::ok, request, std::string(reinterpret_cast<const char*>(asset->data), asset->size),
            asset->type, std::string_view(asset->path) == "/blocks.html");
}

void HttpSession::respond(http::status status, const Request& request, std::string body, const char* type,
                          bool inlineStyles) {
    auto response = std::make_shared<Response>(status, request.version());
    setCommonFields(*response, type, inlineStyles);
    if (status == http::status::method_not_allowed) response->set(http::field::allow, "GET, HEAD");
    const bool head = request.method() == http::verb::head;
    // Taken before the body is moved away. For HEAD, prepare_payload sees an empty body and sets a
    // length of 0, which content_length then corrects: a 5000-byte page reports 5000 and sends
    // none.
    const size_t size = body.size();
    response->body() = head ? std::string() : std::move(body);
    response->keep_alive(status == http::status::ok && request.keep_alive());
    response->prepare_payload();
    if (head) response->content_length(size);
    // Moves the stream out, so this session must not use it afterwards. The slot goes back with
    // the session and does not wait for the lingering close.
    if (!response->keep_alive()) return answerAndClose(std::move(stream_), std::move(response));
    // The handler holds the response until it is written. The next read starts only then, so
    // requests sent back to back are answered in order.
    http::async_write(stream_, *response, [self = shared_from_this(), response](beast::error_code error, size_t) {
        if (!error) self->read();
    });
}

void HttpSession::refuse(http::status status, const char* body) {
    answerAndClose(std::move(stream_), closingResponse(status, body));
}
