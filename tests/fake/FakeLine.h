// SPDX-License-Identifier: MIT
// The fake's control functions, resolved from a loaded ZarboLinkFake.
#pragma once

#include <cstdint>
#include <vector>

#include "ZarboLinkLibrary.h"
#include "fakeControl.h"

// Binds the control functions by name once, at construction, and wraps the pointer-and-count ones
// so that tests can work with vectors. It holds bare function pointers and no state of its own:
// the library must stay loaded while it is used, and two instances made from one library drive the
// same line. Each pointer type has to agree with fakeControl.h by hand, since a lookup by name
// cannot check it. written and log call twice, first with null and capacity 0 to learn the total,
// then to fill a vector of that size, so nothing may be recorded in between.
struct FakeLine {
    explicit FakeLine(const ZarboLinkLibrary& library)
        : reset(library.resolve<void (*)()>("fakeReset")),
          script(library.resolve<void (*)(int, int, int32_t)>("fakeScript")),
          eventWithoutByte(library.resolve<void (*)(int)>("fakeEventWithoutByte")),
          sendBytes(library.resolve<void (*)(const uint8_t*, int, int)>("fakeSend")),
          calls(library.resolve<int (*)(int)>("fakeCalls")),
          callLog(library.resolve<int (*)(int*, int)>("fakeCallLog")),
          writtenBytes(library.resolve<int (*)(uint8_t*, int)>("fakeWritten")),
          delivered(library.resolve<int (*)()>("fakeDelivered")),
          unread(library.resolve<int (*)()>("fakeUnread")),
          isOpen(library.resolve<int (*)()>("fakeIsOpen")) {}

    void send(const std::vector<uint8_t>& bytes, bool eachAfterWait = false) const {
        sendBytes(bytes.data(), static_cast<int>(bytes.size()), eachAfterWait ? 1 : 0);
    }
    std::vector<uint8_t> written() const {
        std::vector<uint8_t> bytes(static_cast<size_t>(writtenBytes(nullptr, 0)));
        writtenBytes(bytes.data(), static_cast<int>(bytes.size()));
        return bytes;
    }
    std::vector<int> log() const {
        std::vector<int> operations(static_cast<size_t>(callLog(nullptr, 0)));
        callLog(operations.data(), static_cast<int>(operations.size()));
        return operations;
    }

    void (*reset)();
    void (*script)(int operation, int call, int32_t result);
    void (*eventWithoutByte)(int call);
    void (*sendBytes)(const uint8_t* bytes, int count, int eachAfterWait);
    int (*calls)(int operation);
    int (*callLog)(int* operations, int capacity);
    int (*writtenBytes)(uint8_t* bytes, int capacity);
    int (*delivered)();
    int (*unread)();
    int (*isOpen)();
};
