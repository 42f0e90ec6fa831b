// SPDX-License-Identifier: MIT
// The exchanges that run inside the bench process, each on the device that
// the simulated board is linked at: a bare termios loop (the floor) and the
// library's commands.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Client {
public:
    virtual ~Client() = default;
    // One exchange: its result as the library gives it, negative on failure.
    virtual int32_t exchange() = 0;
};

// What the floor returns when no complete reply came in time.
constexpr int32_t floorFailure = -1;

// The names are the rows of the table, e.g. "floor_ping", "zarbolink_sensor".
std::unique_ptr<Client> makeClient(const std::string& name);
std::vector<std::string> clientNames();

// Bytes on the wire for one exchange, both directions together.
int wireBytes(const std::string& name);
