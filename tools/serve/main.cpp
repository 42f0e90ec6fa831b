// SPDX-License-Identifier: MIT
// zarbolink-serve (run as `zarbolink serve`): the board in a web browser. A
// dashboard and a JSON-RPC 2.0 WebSocket on loopback, over the library loaded
// the way any host loads it.
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <future>
#include <iostream>

#include "boardWorker.h"
#include "diagnosis.h"
#include "gate.h"
#include "library.h"
#include "listener.h"
#include "options.h"
#include "rpcSession.h"

namespace {

// Opens COM`com` before the first client can ask; a failure is only reported,
// since a client may open a port later.
void openAtStart(BoardWorker& worker, int32_t com) {
    std::promise<int32_t> opened;
    const auto owner = std::make_shared<int>(0);  // keeps the call from being dropped
    worker.submit(owner, Method::open, methodInfo(Method::open).call, com,
                  [&opened](int32_t result, const std::string&) { opened.set_value(result); });
    const int32_t result = opened.get_future().get();
    if (result != 1) std::cerr << "zarbolink serve: " << failureInWords(DeviceLayout(), com, result, false) << '\n';
}

int serve(const ServeOptions& options, const ZarboLink& library) {
    boost::asio::io_context io;
    Gate gate(options.allowedOrigins);
    Server server(io);
    auto worker = std::make_unique<BoardWorker>(library, [&io, &server](const BoardStatus& status) {
        boost::asio::post(io, [&server, text = notification("status", statusJson(status))] { server.broadcast(text); });
    });
    server.attach(*worker);
    if (options.com != 0) openAtStart(*worker, options.com);
    Listener listener(io, gate, server);
    const uint16_t port = listener.listen(options.port);

    boost::asio::signal_set stopSignals(io, SIGINT, SIGTERM);
    stopSignals.async_wait([&](boost::system::error_code, int) {
        listener.stop();
        server.goAway();
    });
    std::cout << "zarbolink serve: dashboard at http://127.0.0.1:" << port << "/" << std::endl;
    io.run();
    worker.reset();  // finishes the call under way, closes the port
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    ServeOptions options;
    try {
        options = parseServeOptions(argc, argv);
    } catch (const ServeUsageError& error) {
        std::cerr << "zarbolink serve: " << error.what() << "\n" << serveUsageText;
        return 2;
    }
    if (options.help) {
        std::cout << serveUsageText;
        return 0;
    }
    std::string error;
    const ZarboLink* library = loadLibrary(options.library, error);
    if (library == nullptr) {
        std::cerr << "zarbolink serve: " << error << " (choose the library with --lib FILE)\n";
        return 1;
    }
    try {
        const int status = serve(options, *library);
        unloadLibrary();
        return status;
    } catch (const boost::system::system_error& failure) {
        std::cerr << "zarbolink serve: " << failure.what() << '\n';
        return 1;
    }
}
