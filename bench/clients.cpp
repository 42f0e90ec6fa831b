// SPDX-License-Identifier: MIT
#include "clients.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <zarbolink.h>

#include "SimulatedBoard.h"

namespace {

constexpr uint8_t pingFrame[] = {0x54, 0xFE, 0x00};
constexpr uint8_t pingReply[] = {0x55, 0xFF, 0xAA};
constexpr int replyWaitMs = 100;

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// A raw pseudo-terminal opened with no library in between.
class RawPort {
public:
    RawPort() : descriptor(open(BENCH_DEVICE, O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        if (descriptor < 0) fail("open " BENCH_DEVICE);
        termios settings{};
        if (tcgetattr(descriptor, &settings) != 0) fail("tcgetattr");
        cfmakeraw(&settings);
        cfsetspeed(&settings, B9600);
        settings.c_cc[VMIN] = 0;
        settings.c_cc[VTIME] = 0;
        if (tcsetattr(descriptor, TCSANOW, &settings) != 0) fail("tcsetattr");
    }
    ~RawPort() { close(descriptor); }
    RawPort(const RawPort&) = delete;
    RawPort& operator=(const RawPort&) = delete;

    const int descriptor;
};

bool waitForInput(int descriptor) {
    pollfd input{descriptor, POLLIN, 0};
    return poll(&input, 1, replyWaitMs) == 1;
}

int32_t resultOf(const uint8_t* reply) {
    return std::memcmp(reply, pingReply, sizeof pingReply) == 0 ? 1 : floorFailure;
}

// The least any program can do: one write of the frame, then poll and read
// until the reply that the simulated board gives it is in.
class Floor : public Client {
public:
    explicit Floor(simboard::Frame frame) : frame(std::move(frame)) {
        for (const simboard::Step& step : simboard::properReply(this->frame))
            expected.insert(expected.end(), step.bytes.begin(), step.bytes.end());
        reply.resize(expected.size());
    }

    int32_t exchange() override {
        if (write(port.descriptor, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size()))
            return floorFailure;
        for (size_t got = 0; got < reply.size();) {
            if (!waitForInput(port.descriptor)) return floorFailure;
            const ssize_t n = read(port.descriptor, reply.data() + got, reply.size() - got);
            if (n <= 0) return floorFailure;
            got += static_cast<size_t>(n);
        }
        return reply == expected ? 1 : floorFailure;
    }

private:
    RawPort port;
    const simboard::Frame frame;
    simboard::Bytes expected;
    simboard::Bytes reply;
};

template <uint8_t... bytes>
std::unique_ptr<Client> makeFloor() {
    return std::make_unique<Floor>(simboard::Frame{bytes...});
}

// The system calls that the library's contract asks for, with nothing else:
// the write returns once the frame has left, the first read comes before any
// wait, and every read takes one byte.
class BytewiseFloorPing : public Client {
public:
    int32_t exchange() override {
        if (write(port.descriptor, pingFrame, sizeof pingFrame) != sizeof pingFrame) return floorFailure;
        if (tcdrain(port.descriptor) != 0) return floorFailure;
        uint8_t reply[sizeof pingReply];
        for (size_t got = 0; got < sizeof reply;) {
            const ssize_t n = read(port.descriptor, reply + got, 1);
            if (n == 1) {
                ++got;
            } else if (n < 0 || !waitForInput(port.descriptor)) {
                return floorFailure;
            }
        }
        return resultOf(reply);
    }

private:
    RawPort port;
};

// The library as a host loads it, through the loader header.
const ZarboLink& library() {
    static const ZarboLink* loaded = zarbolink_open(BENCH_LIBRARY);
    if (loaded == nullptr) throw std::runtime_error(zarbolink_open_error());
    return *loaded;
}

// One of the library's commands, on COM1 (the bench device) from connect to close.
class ZarboLinkCommand : public Client {
public:
    using Command = int32_t (*)(const ZarboLink&);

    explicit ZarboLinkCommand(Command command) : zarboLink(library()), command(command) {
        if (zarboLink.connect(1) != 1) throw std::runtime_error("connect(1) failed on " BENCH_DEVICE);
    }
    ~ZarboLinkCommand() override { zarboLink.close(); }

    int32_t exchange() override { return command(zarboLink); }

private:
    const ZarboLink& zarboLink;
    Command command;
};

template <ZarboLinkCommand::Command command>
std::unique_ptr<Client> makeCommand() {
    return std::make_unique<ZarboLinkCommand>(command);
}

struct Row {
    std::string name;
    std::unique_ptr<Client> (*make)();
    int wireBytes;  // frame length plus reply length
};

const std::vector<Row> rows = {
    // floor_NAME writes zarbolink_NAME's frame and reads its reply: the paced
    // goal holds each command to the floor doing the same bytes.
    {"floor_ping", makeFloor<0x54, 0xFE, 0x00>, 3 + 3},
    {"floor_bytewise_ping", []() -> std::unique_ptr<Client> { return std::make_unique<BytewiseFloorPing>(); }, 3 + 3},
    {"zarbolink_ping", makeCommand<[](const ZarboLink& z) { return z.ping(); }>, 3 + 3},
    {"zarbolink_sensor", makeCommand<[](const ZarboLink& z) { return z.sensor(1); }>, 3 + 4},
    {"zarbolink_motorOn", makeCommand<[](const ZarboLink& z) { return z.motorOn(); }>, 3 + 2},
    {"zarbolink_talk2Motor", makeCommand<[](const ZarboLink& z) { return z.talk2Motor(0x11); }>, 4 + 2},
    {"floor_sensor", makeFloor<0x54, 0xFE, 0x20>, 3 + 4},
    {"floor_motorOn", makeFloor<0x54, 0xFE, 0x40>, 3 + 2},
    {"floor_talk2Motor", makeFloor<0x54, 0xFE, 0x80, 0x11>, 4 + 2},
};

const Row& row(const std::string& name) {
    for (const Row& candidate : rows) {
        if (candidate.name == name) return candidate;
    }
    throw std::invalid_argument("no client named " + name);
}

}  // namespace

std::unique_ptr<Client> makeClient(const std::string& name) { return row(name).make(); }

std::vector<std::string> clientNames() {
    std::vector<std::string> names;
    for (const Row& each : rows) names.push_back(each.name);
    return names;
}

int wireBytes(const std::string& name) { return row(name).wireBytes; }
