// SPDX-License-Identifier: MIT
// CSerial over the Win32 serial API. "COMd" opens the device \\.\COMd for
// overlapped use, so that an event wait can end at its time limit.
#include "../CSerial.h"

#include <windows.h>

#include <algorithm>
#include <chrono>

namespace {

int32_t lastError() {
    const DWORD error = GetLastError();
    return error != 0 ? static_cast<int32_t>(error) : ERROR_GEN_FAILURE;
}

// Accepts "COM1" to "COM9" only. Anything else names no device and must not
// reach CreateFile, which would open a plain file such as "COM_" in the
// current folder.
bool devicePath(const char* deviceName, char (&path)[9]) {
    if (CSerial::portNumberOf(deviceName) == 0) return false;
    const char devicePrefix[] = "\\\\.\\COM";
    for (int i = 0; i < 7; ++i) path[i] = devicePrefix[i];
    path[7] = deviceName[3];
    path[8] = '\0';
    return true;
}

// An OVERLAPPED ready for its next operation, keeping its event.
OVERLAPPED& fresh(OVERLAPPED& operation) {
    const HANDLE event = operation.hEvent;
    operation = OVERLAPPED{};
    operation.hEvent = event;
    return operation;
}

DWORD millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
}

// Wine ends a WaitCommEvent on a pty within a few ms without an event, and
// such a wait costs about as much CPU as it lasts: re-issued, it would spin
// through the whole 100 ms. A wait that ends this quickly is not re-issued;
// the queue is watched every queueCheckIntervalMs instead, which costs little
// and still sees an arriving byte within a few ms.
constexpr auto quickWait = std::chrono::milliseconds(10);
constexpr DWORD queueCheckIntervalMs = 2;

}  // namespace

// The device and one OVERLAPPED, with its own manual-reset event, per kind
// of operation. They live as long as the device because the system writes
// into them until an operation has completed. Static storage, not the heap:
// Open allocates nothing, so that it works the same when memory runs out.
struct CSerial::Port {
    HANDLE device = nullptr;  // none open
    OVERLAPPED writing{};
    OVERLAPPED reading{};
    OVERLAPPED waiting{};
    DWORD events = 0;  // written by WaitCommEvent when its wait completes

    // Closes the device and the events; the storage is then free again.
    void release() {
        for (OVERLAPPED* operation : {&writing, &reading, &waiting}) {
            if (operation->hEvent != nullptr) CloseHandle(operation->hEvent);
            *operation = OVERLAPPED{};
        }
        if (device != nullptr) CloseHandle(device);
        device = nullptr;
        events = 0;
    }

    int32_t createEvents() {
        for (OVERLAPPED* operation : {&writing, &reading, &waiting}) {
            operation->hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            if (operation->hEvent == nullptr) return lastError();
        }
        return 0;
    }

    // Finishes an overlapped call that returned `started`, waiting without limit.
    int32_t complete(BOOL started, OVERLAPPED& operation, DWORD& transferred) {
        if (!started && GetLastError() != ERROR_IO_PENDING) return lastError();
        return GetOverlappedResult(device, &operation, &transferred, TRUE) ? 0 : lastError();
    }

    // Finishes an overlapped call that returned `started` within `limit` ms.
    // Past the limit the call is cancelled, its end awaited and timedOut returned.
    int32_t completeWithin(BOOL started, OVERLAPPED& operation, DWORD limit) {
        if (!started && GetLastError() != ERROR_IO_PENDING) return lastError();
        DWORD transferred = 0;
        const DWORD waited = WaitForSingleObject(operation.hEvent, limit);
        if (waited == WAIT_OBJECT_0)
            return GetOverlappedResult(device, &operation, &transferred, FALSE) ? 0 : lastError();
        const int32_t error = waited == WAIT_TIMEOUT ? timedOut : lastError();
        CancelIoEx(device, &operation);
        GetOverlappedResult(device, &operation, &transferred, TRUE);
        return error;
    }

    int32_t bytesWaiting(DWORD& count) {
        COMSTAT status{};
        DWORD errors = 0;
        if (!ClearCommError(device, &errors, &status)) return lastError();
        count = status.cbInQue;
        return 0;
    }

    // One WaitCommEvent of at most `limit` ms. However it ends, no wait is
    // left pending: a timed-out wait is cancelled and its end awaited. The
    // signalled event is what says a wait has ended: Wine can signal it and
    // leave the status pending, and such a wait reports no event.
    int32_t waitForEvent(DWORD limit) {
        events = 0;
        if (WaitCommEvent(device, &events, &fresh(waiting))) return 0;
        if (GetLastError() != ERROR_IO_PENDING) return lastError();
        const DWORD waited = WaitForSingleObject(waiting.hEvent, limit);
        if (waited != WAIT_OBJECT_0) {
            const int32_t error = waited == WAIT_TIMEOUT ? timedOut : lastError();
            CancelIoEx(device, &waiting);
            WaitForSingleObject(waiting.hEvent, INFINITE);
            return error;
        }
        DWORD unused = 0;
        if (GetOverlappedResult(device, &waiting, &unused, FALSE)) return 0;
        return GetLastError() == ERROR_IO_INCOMPLETE ? ERROR_OPERATION_ABORTED : lastError();
    }

    // Checks the input queue every queueCheckIntervalMs until a byte is
    // waiting (0) or the deadline passes (timedOut).
    int32_t watchQueueUntil(std::chrono::steady_clock::time_point deadline) {
        for (DWORD left; (left = millisecondsUntil(deadline)) > 0;) {
            Sleep(std::min(queueCheckIntervalMs, left));
            DWORD count = 0;
            if (const int32_t error = bytesWaiting(count)) return error;
            if (count > 0) return 0;
        }
        return timedOut;
    }

    // Reads the communication state, lets change() edit it and applies it.
    template <typename Change>
    int32_t changeState(Change change) {
        DCB state{};
        state.DCBlength = sizeof state;
        if (!GetCommState(device, &state)) return lastError();
        change(state);
        return SetCommState(device, &state) ? 0 : lastError();
    }
};

int32_t CSerial::Open(const char* deviceName, uint32_t inQueueSize, uint32_t outQueueSize) {
    // One port per process.
    static Port storage;
    if (port != nullptr || storage.device != nullptr) return ERROR_BUSY;
    char path[9];
    if (!devicePath(deviceName, path)) return ERROR_FILE_NOT_FOUND;
    const HANDLE device = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED, nullptr);
    if (device == INVALID_HANDLE_VALUE) return lastError();
    storage.device = device;
    int32_t error = SetupComm(device, inQueueSize, outQueueSize) ? 0 : lastError();
    if (error == 0) error = storage.createEvents();
    if (error != 0) {
        storage.release();
        return error;
    }
    port = &storage;
    return 0;
}

int32_t CSerial::Setup(uint32_t baudRate, uint32_t dataBits, uint32_t parity, uint32_t stopBits) {
    if (port == nullptr) return invalidHandle;
    return port->changeState([&](DCB& state) {
        state.BaudRate = baudRate;
        state.ByteSize = static_cast<BYTE>(dataBits);
        state.Parity = static_cast<BYTE>(parity);
        state.StopBits = static_cast<BYTE>(stopBits);
        state.fBinary = TRUE;
        state.fParity = parity != NOPARITY;
        // Every byte value must cross unchanged: no byte dropped or replaced.
        state.fNull = FALSE;
        state.fErrorChar = FALSE;
    });
}

int32_t CSerial::SetupHandshaking(uint32_t handshake) {
    if (port == nullptr) return invalidHandle;
    if (handshake != 0) return ERROR_INVALID_PARAMETER;
    return port->changeState([](DCB& state) {
        state.fOutxCtsFlow = FALSE;
        state.fOutxDsrFlow = FALSE;
        state.fDsrSensitivity = FALSE;
        state.fDtrControl = DTR_CONTROL_DISABLE;
        state.fRtsControl = RTS_CONTROL_DISABLE;
        state.fOutX = FALSE;
        state.fInX = FALSE;
    });
}

int32_t CSerial::SetupReadTimeouts(uint32_t readTimeouts) {
    if (port == nullptr) return invalidHandle;
    if (readTimeouts != 0) return ERROR_INVALID_PARAMETER;
    COMMTIMEOUTS timeouts{};
    if (!GetCommTimeouts(port->device, &timeouts)) return lastError();
    // Reads return at once with what has arrived; the write part stays.
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    return SetCommTimeouts(port->device, &timeouts) ? 0 : lastError();
}

int32_t CSerial::SetMask(uint32_t events) {
    if (port == nullptr) return invalidHandle;
    return SetCommMask(port->device, events) ? 0 : lastError();
}

int32_t CSerial::WaitEvent(uint32_t timeoutMs) {
    if (port == nullptr) return invalidHandle;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto started = std::chrono::steady_clock::now();
        const int32_t error = port->waitForEvent(millisecondsUntil(deadline));
        if (error == 0 && (port->events & EV_RXCHAR) != 0) return 0;
        if (error != 0 && error != ERROR_OPERATION_ABORTED) return error;
        // A wait that ended without a received character (some drivers end
        // it early, or abort it) tells nothing: the input queue does.
        DWORD waiting = 0;
        if (const int32_t queueError = port->bytesWaiting(waiting)) return queueError;
        if (waiting > 0) return 0;
        if (millisecondsUntil(deadline) == 0) return timedOut;
        if (std::chrono::steady_clock::now() - started < quickWait) return port->watchQueueUntil(deadline);
    }
}

int32_t CSerial::Write(const void* data, uint32_t length) {
    if (port == nullptr) return invalidHandle;
    const BOOL started = WriteFile(port->device, data, length, nullptr, &fresh(port->writing));
    const int32_t error = port->completeWithin(started, port->writing, writeTimeLimitMs(length));
    // The rest of a stuck frame must not reach the board later, glued to the next one.
    if (error == timedOut) PurgeComm(port->device, PURGE_TXABORT | PURGE_TXCLEAR);
    return error;
}

int32_t CSerial::Read(void* buffer, uint32_t length, uint32_t* count) {
    *count = 0;
    if (port == nullptr) return invalidHandle;
    if (length == 0) return 0;
    // A read is only started on a byte that is already queued: on an empty
    // queue an overlapped read can stay pending despite the timeouts (Wine's does).
    DWORD waiting = 0;
    if (const int32_t error = port->bytesWaiting(waiting)) return error;
    if (waiting == 0) return 0;
    DWORD received = 0;
    const BOOL started = ReadFile(port->device, buffer, 1, nullptr, &fresh(port->reading));
    if (const int32_t error = port->complete(started, port->reading, received)) return error;
    *count = received;
    return 0;
}

int32_t CSerial::Close() {
    if (port != nullptr) port->release();
    port = nullptr;
    return 0;
}
