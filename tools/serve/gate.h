// SPDX-License-Identifier: MIT
// Who may use the server: its connection slots, and the checks of Host and
// Origin that every request passes.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

constexpr int connectionLimit = 32;

class Gate {
public:
    // Holds one of the server's connections; gives it back when destroyed.
    // It shares the count rather than pointing at the gate: at exit the
    // io_context destroys the sessions it still holds after the gate is gone.
    class Slot {
    public:
        explicit Slot(const Gate& gate) : count_(gate.connections_) { ++*count_; }
        ~Slot() { --*count_; }
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;

    private:
        std::shared_ptr<int> count_;
    };

    // `allowedOrigins`: the exact origins given with --allow-origin.
    explicit Gate(std::vector<std::string> allowedOrigins);

    // The port the server listens on, which Host and its own pages' Origin name.
    void setPort(uint16_t port) { port_ = port; }
    // Whether every slot is taken: a new connection is then refused.
    bool full() const { return *connections_ >= connectionLimit; }

    // DNS rebinding guard: Host must name loopback with our port.
    bool hostAllowed(std::string_view host) const;
    // A browser page may drive the board only from our own pages or an origin
    // given with --allow-origin. A missing Origin is not a browser's request.
    bool originAllowed(std::string_view origin, bool present) const;
    // Says on stderr, once per origin, that a page of `origin` was refused
    // and what lets it in; for an origin that --allow-origin cannot name
    // (such as "null", a page opened from a file), only that it was refused.
    void tellRefused(std::string_view origin);

private:
    std::vector<std::string> allowedOrigins_;
    uint16_t port_ = 0;
    std::shared_ptr<int> connections_ = std::make_shared<int>(0);
    std::set<std::string, std::less<>> told_;
};
