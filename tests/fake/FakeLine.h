// The fake's control functions, resolved from a loaded ZarboLinkFake.
#pragma once

#include <cstdint>
#include <vector>

#include "../hostile/Library.h"
#include "fakeControl.h"

struct FakeLine {
    explicit FakeLine(const Library& library)
        : reset(library.get<void()>("fakeReset")),
          script(library.get<void(int, int, int32_t)>("fakeScript")),
          eventWithoutByte(library.get<void(int)>("fakeEventWithoutByte")),
          sendBytes(library.get<void(const uint8_t*, int, int)>("fakeSend")),
          calls(library.get<int(int)>("fakeCalls")),
          callLog(library.get<int(int*, int)>("fakeCallLog")),
          writtenBytes(library.get<int(uint8_t*, int)>("fakeWritten")),
          delivered(library.get<int()>("fakeDelivered")),
          unread(library.get<int()>("fakeUnread")),
          isOpen(library.get<int()>("fakeIsOpen")) {}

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
