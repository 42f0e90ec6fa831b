// SPDX-License-Identifier: MIT
// Fuzzes the board logic over the scripted fake port. The input is a series
// of exchanges; each picks an export and its arguments, one serial operation
// to fail (or a wait to report an event without a byte) and the bytes the
// board sends:
//
//   exchange  := export:1 argument* fault:1 mode:1 count:2 byte{count}
//   argument  := b:1 with b < 0x80 for the small value b % 16 - 4,
//                otherwise 4 more bytes, little-endian
//   fault     := low nibble 0-7: that CSerial operation (in fakeOperation
//                order) fails, 9: a wait reports an event without a byte,
//                else none; high nibble + 1: at which of the exchange's calls
//   mode      := bit 0: each byte arrives during a wait;
//                bit 1: the failure is a time-out rather than a plain error
//
// After every call the result, the frame written, the bytes consumed and the
// state of the port are judged against the contract; a breach aborts.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "../fake/FakeLine.h"
#include "ZarboLinkLibrary.h"
#include "boardContract.h"
#include "exportCall.h"

namespace {

using contract::Bytes;
using contract::Reply;

constexpr int exchangesPerInput = 64;
constexpr int32_t plainFailure = 31;
constexpr int32_t timeout = 1460;

ZarboLinkLibrary* library;
FakeLine* line;

class Input {
public:
    Input(const uint8_t* data, size_t size) : data(data), size(size) {}
    bool exhausted() const { return at >= size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    int32_t word() {
        uint32_t value = 0;
        for (int shift = 0; shift < 32; shift += 8) value |= static_cast<uint32_t>(byte()) << shift;
        return static_cast<int32_t>(value);
    }
    int32_t argument() {
        const uint8_t b = byte();
        return b < 0x80 ? b % 16 - 4 : word();
    }
    Bytes bytes(size_t count) {
        Bytes taken(data + at, data + at + std::min(count, size - at));
        at += taken.size();
        return taken;
    }

private:
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

[[noreturn]] void breach(const contract::Export& e, int32_t first, int32_t result, const char* format, ...) {
    std::fprintf(stderr, "breach: %s(%d) returned %d: ", e.name, first, result);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fprintf(stderr, "\n");
    std::abort();
}

// The operation whose failure each code stands for.
int failingOperation(int32_t code) {
    switch (code) {
        case 101: return fakeOpen;
        case 102: return fakeSetup;
        case 103: return fakeSetupHandshaking;
        case 104: return fakeWrite;
        case 105: return fakeSetupReadTimeouts;
        case 106: return fakeSetMask;
        case 107: return fakeWaitEvent;
        default: return fakeRead;  // 108, and every end of a reading: 109, 111, 112, success
    }
}

struct Snapshot {
    std::vector<int> log;
    Bytes written;
    int delivered;
    bool open;

    static Snapshot take() { return {line->log(), line->written(), line->delivered(), line->isOpen() != 0}; }
};

void judge(const contract::Export& e, int32_t first, int32_t second, int32_t result, const Snapshot& before) {
    const Snapshot after = Snapshot::take();
    const std::vector<int> calls(after.log.begin() + static_cast<long>(before.log.size()), after.log.end());
    const Bytes written(after.written.begin() + static_cast<long>(before.written.size()), after.written.end());
    const auto consumed = static_cast<size_t>(after.delivered - before.delivered);
    const Bytes frame = e.frame(first);

    if (!contract::allowed(e, result, first, second)) breach(e, first, result, "not an allowed result");
    if (consumed > contract::byteBound(e.reply)) breach(e, first, result, "consumed %zu bytes", consumed);

    if (!contract::isBoardCommand(e) || frame.empty()) {
        // connect and close talk to the port but never write; the rest touch nothing.
        const bool usesPort = e.name == std::string("connect") || e.name == std::string("close");
        if (!written.empty() || (!usesPort && !calls.empty())) breach(e, first, result, "touched the port");
    } else {
        if (result == -104 ? !written.empty() : written != frame) breach(e, first, result, "wrote the wrong frame");
        if (after.open != before.open) breach(e, first, result, "changed the port's state");
        const size_t readings = consumed + 1;  // the last readByte may fail
        size_t reads = 0, waits = 0;
        for (int call : calls) reads += call == fakeRead, waits += call == fakeWaitEvent;
        if (reads > 5 * readings || waits > 4 * readings)
            breach(e, first, result, "%zu reads, %zu waits", reads, waits);
        if (result == -109 && consumed < 257) breach(e, first, result, "gave up after %zu bytes", consumed);
        if (result == -111 && consumed < 13) breach(e, first, result, "gave up after %zu bytes", consumed);
    }

    // Nothing is retried: a failure is the last thing that happened.
    const bool failed = result < 0 && e.success != contract::Success::sum && result != -115 && result != -210;
    if (failed && (calls.empty() || calls.back() != failingOperation(-result)))
        breach(e, first, result, "did not stop at the failing operation");

    if (e.name == std::string("connect")) {
        if (before.open && result != -101) breach(e, first, result, "connected twice");
        const bool expectOpen = before.open || (result != -101);
        if (after.open != expectOpen) breach(e, first, result, "left the port %s", after.open ? "open" : "closed");
    }
    if (e.name == std::string("close") && after.open) breach(e, first, result, "left the port open");
}

void scriptFault(uint8_t fault, uint8_t mode) {
    const int operation = fault & 0x0F;
    const int nth = (fault >> 4) + 1;
    if (operation < fakeClose) {
        line->script(operation, line->calls(operation) + nth, (mode & 2) != 0 ? timeout : plainFailure);
    } else if (operation == 9) {
        line->eventWithoutByte(line->calls(fakeWaitEvent) + nth);
    }
}

void exchange(Input& input) {
    const auto& table = contract::exports();
    const contract::Export& e = table[input.byte() % table.size()];
    const int32_t first = e.arity > 0 ? input.argument() : 0;
    const int32_t second = e.arity > 1 ? input.argument() : 0;
    const uint8_t fault = input.byte();
    const uint8_t mode = input.byte();
    const size_t count = input.byte() | static_cast<size_t>(input.byte()) << 8;

    scriptFault(fault, mode);
    line->send(input.bytes(count), (mode & 1) != 0);
    const Snapshot before = Snapshot::take();
    judge(e, first, second, callExport(*library, e, first, second), before);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    library = new ZarboLinkLibrary(ZARBOLINK_FAKE_LIBRARY);
    line = new FakeLine(*library);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    callExport(*library, "close");
    line->reset();
    Input input(data, size);
    for (int i = 0; i < exchangesPerInput && !input.exhausted(); ++i) exchange(input);
    return 0;
}
