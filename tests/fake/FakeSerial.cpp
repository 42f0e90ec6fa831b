// SPDX-License-Identifier: MIT
// A scripted CSerial: the library's board logic runs over it unchanged, while
// the test decides what every operation returns and what the board sends.
// Linked in place of a platform backend; nothing in the library is virtual.
#include "../../link/CSerial.h"
#include "fakeControl.h"

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

// All state sits in one Line, created on first use, which the CSerial operations and the exported
// control functions share. An operation first passes through recordCall, and apart from Close it
// returns a scripted result at once; otherwise it acts on the line. WaitEvent and Read work as a
// pair, because a byte marked afterWait cannot be read until a wait releases it. Open and Close
// change port and the line's open flag together.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

// Empty because only a null or non-null port matters: non-null means open.
struct CSerial::Port {};

namespace {

constexpr int32_t accessDenied = 5;  // ERROR_ACCESS_DENIED: already open
constexpr int32_t fileNotFound = 2;  // ERROR_FILE_NOT_FOUND

struct Arrival {
    uint8_t byte;
    bool afterWait;
};

struct Line {
    std::deque<Arrival> input;
    std::map<std::pair<int, int>, int32_t> script;
    std::set<int> eventsWithoutByte;
    std::array<int, fakeOperationCount> calls{};
    std::vector<int> log;
    std::vector<uint8_t> written;
    int delivered = 0;
    bool open = false;
};

Line* theLine = nullptr;

Line& line() {
    if (theLine == nullptr) theLine = new Line;
    return *theLine;
}

// Constructed before serialPort, so destroyed after it: serialPort's
// destructor still closes the port through the line when the library unloads.
struct LineRelease {
    ~LineRelease() {
        delete theLine;
        theLine = nullptr;
    }
} lineRelease __attribute__((init_priority(101)));

// Counts and logs the call; a scripted result replaces the operation's work.
std::optional<int32_t> recordCall(fakeOperation operation) {
    Line& state = line();
    // Incremented before the lookup, so the first call is number 1 and matches a script entry for
    // call 1. Scripted calls are counted and logged too.
    const int call = ++state.calls[operation];
    state.log.push_back(operation);
    const auto scripted = state.script.find({operation, call});
    if (scripted == state.script.end()) return std::nullopt;
    return scripted->second;
}

// A setting the fake takes without looking at it.
int32_t configure(fakeOperation operation, bool open) {
    if (auto result = recordCall(operation)) return *result;
    return open ? 0 : CSerial::invalidHandle;
}

}  // namespace

int32_t CSerial::Open(const char* deviceName, uint32_t, uint32_t) {
    // A scripted result, even 0, returns before a port is made, so the port stays closed.
    if (auto result = recordCall(fakeOpen)) return *result;
    if (port != nullptr) return accessDenied;
    if (CSerial::portNumberOf(deviceName) == 0) return fileNotFound;
    port = new Port;
    line().open = true;
    return 0;
}

int32_t CSerial::Setup(uint32_t, uint32_t, uint32_t, uint32_t) { return configure(fakeSetup, port != nullptr); }
int32_t CSerial::SetupHandshaking(uint32_t) { return configure(fakeSetupHandshaking, port != nullptr); }
int32_t CSerial::SetupReadTimeouts(uint32_t) { return configure(fakeSetupReadTimeouts, port != nullptr); }
int32_t CSerial::SetMask(uint32_t) { return configure(fakeSetMask, port != nullptr); }

int32_t CSerial::WaitEvent(uint32_t) {
    if (auto result = recordCall(fakeWaitEvent)) return *result;
    if (port == nullptr) return invalidHandle;
    Line& state = line();
    // recordCall has already counted this call, so the number is its own. The front byte keeps its
    // afterWait mark, and a Read that follows gets success with a count of 0.
    if (state.eventsWithoutByte.count(state.calls[fakeWaitEvent]) != 0) return 0;
    if (state.input.empty()) return timedOut;
    // Releases the front byte alone: two bytes sent with eachAfterWait need two waits.
    state.input.front().afterWait = false;
    return 0;
}

int32_t CSerial::Write(const void* data, uint32_t length) {
    if (auto result = recordCall(fakeWrite)) return *result;
    if (port == nullptr) return invalidHandle;
    const auto* bytes = static_cast<const uint8_t*>(data);
    line().written.insert(line().written.end(), bytes, bytes + length);
    return 0;
}

int32_t CSerial::Read(void* buffer, uint32_t length, uint32_t* count) {
    *count = 0;
    if (auto result = recordCall(fakeRead)) return *result;
    if (port == nullptr) return invalidHandle;
    Line& state = line();
    // Having nothing to read is success with a count of 0, not an error. Otherwise one byte is
    // handed out per call, however large length is.
    if (length == 0 || state.input.empty() || state.input.front().afterWait) return 0;
    *static_cast<uint8_t*>(buffer) = state.input.front().byte;
    state.input.pop_front();
    ++state.delivered;
    *count = 1;
    return 0;
}

int32_t CSerial::Close() {
    // The scripted result is ignored, so the port is released whatever the script says. Closing
    // twice is harmless, as deleting null does nothing.
    recordCall(fakeClose);
    delete port;
    port = nullptr;
    line().open = false;
    return 0;
}

FAKE_EXPORT void fakeReset() {
    Line& state = line();
    const bool open = state.open;
    // Clears the call counts as well, so script entries added afterwards count from 1 again.
    state = Line{};
    state.open = open;
}

FAKE_EXPORT void fakeScript(int operation, int call, int32_t result) { line().script[{operation, call}] = result; }

FAKE_EXPORT void fakeEventWithoutByte(int call) { line().eventsWithoutByte.insert(call); }

FAKE_EXPORT void fakeSend(const uint8_t* bytes, int count, int eachAfterWait) {
    for (int i = 0; i < count; ++i) line().input.push_back({bytes[i], eachAfterWait != 0});
}

// at() throws for a number outside the enum's operations, fakeOperationCount included.
FAKE_EXPORT int fakeCalls(int operation) { return line().calls.at(static_cast<size_t>(operation)); }

FAKE_EXPORT int fakeCallLog(int* operations, int capacity) {
    const auto& log = line().log;
    // Capacity 0 copies nothing, so operations may then be null. A returned total above capacity
    // means the copy was cut short.
    std::copy_n(log.begin(), std::min<size_t>(log.size(), static_cast<size_t>(capacity)), operations);
    return static_cast<int>(log.size());
}

FAKE_EXPORT int fakeWritten(uint8_t* bytes, int capacity) {
    const auto& written = line().written;
    std::copy_n(written.begin(), std::min<size_t>(written.size(), static_cast<size_t>(capacity)), bytes);
    return static_cast<int>(written.size());
}

FAKE_EXPORT int fakeDelivered() { return line().delivered; }

FAKE_EXPORT int fakeUnread() { return static_cast<int>(line().input.size()); }

FAKE_EXPORT int fakeIsOpen() { return line().open ? 1 : 0; }
