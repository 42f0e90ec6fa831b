// SPDX-License-Identifier: MIT
// The nineteen exported functions. This file must not see <unistd.h> or
// <sys/socket.h>: their close() and connect() clash with ours.
#include <cstdlib>
#include <exception>

#include "boardDriver.h"
#include "errors.h"

#if defined(_WIN32)
#define ZARBOLINK_EXPORT
#else
#define ZARBOLINK_EXPORT __attribute__((visibility("default")))
#endif

// 32-bit Windows hosts expect __stdcall; x86-64 has a single convention.
#if defined(_WIN32) && !defined(_WIN64)
#define ZARBOLINK_CALL __stdcall
#else
#define ZARBOLINK_CALL
#endif

namespace {

// The one place where a failure becomes the host's negative result.
template <typename... Arguments>
int32_t guarded(int32_t (*operation)(Arguments...), Arguments... arguments) {
    try {
        return operation(arguments...);
    } catch (errorHandler error) {
        return -error.getErrorCode();
    }
}

// A thread's first throw makes its exception state, which the C++ runtime
// allocates; out of memory it aborts the host then. Asking for the count of
// uncaught exceptions makes that state, so a later failure only throws. A
// thread that has none yet makes it only while a probe allocation succeeds:
// connect must not abort for want of memory either.
void prepareThreadForFailures() {
    void* probe = std::malloc(1024);
    if (probe == nullptr) return;
    std::free(probe);
    // Volatile: the function is declared pure, and an unused result would drop the call.
    const volatile int uncaught = std::uncaught_exceptions();
    static_cast<void>(uncaught);
}

// The thread that loads the library gets its state then.
const struct LoadingThread {
    LoadingThread() { prepareThreadForFailures(); }
} loadingThread;

}  // namespace

extern "C" {

ZARBOLINK_EXPORT int32_t ZARBOLINK_CALL beep() { return guarded(boardDriver::beep); }
ZARBOLINK_EXPORT int32_t ZARBOLINK_CALL connect(int32_t port) {
    prepareThreadForFailures();
    return guarded(boardDriver::connect, port);
}
ZARBOLINK_EXPORT int32_t ZARBOLINK_CALL doAdd(int32_t first, int32_t second) {
    return boardDriver::doAdd(first, second);
}
ZARBOLINK_EXPORT int32_t ZARBOLINK_CALL ledOff() { return guarded(boardDriver::ledOff); }
ZARBOLINK_EXPORT int32_t ZARBOLINK_CALL ledOn() { return guarded(boardDriver::ledOn); }
ZARBOLINK_EXPORT int32_t ZARBOLINK_CALL motorCoast() { return guarded(boardDriver::motorCoast); }
ZARBOLINK_EXPORT int32_t ZARBOLINK_CALL motorOff() { return guarded(boardDriver::motorOff); }
ZARBOLINK_EXPORT int32_t ZARBOLINK_CALL motorOn() { return guarded(boardDriver::motorOn); }
ZARBOLINK_EXPORT int32_t ZARBOLINK_CALL motorRd() { return guarded(boardDriver::motorRd); }
ZARBOLINK_EXPORT int32_t ZARBOLINK_CALL motorThatway() { return guarded(boardDriver::motorThatway); }
ZARBOLINK_EXPORT int32_t ZARBOLINK_CALL motorThisway() { return guarded(boardDriver::motorThisway); }
ZARBOLINK_EXPORT int32_t ZARBOLINK_CALL ping() { return guarded(boardDriver::ping); }
ZARBOLINK_EXPORT int32_t ZARBOLINK_CALL sensor(int32_t number) { return guarded(boardDriver::sensor, number); }
ZARBOLINK_EXPORT int32_t ZARBOLINK_CALL sensorMax(int32_t number) { return guarded(boardDriver::sensorMax, number); }
ZARBOLINK_EXPORT int32_t ZARBOLINK_CALL sensorMin(int32_t number) { return guarded(boardDriver::sensorMin, number); }
ZARBOLINK_EXPORT int32_t ZARBOLINK_CALL setMotorPower(int32_t level) {
    return guarded(boardDriver::setMotorPower, level);
}
ZARBOLINK_EXPORT int32_t ZARBOLINK_CALL talk2Motor(int32_t parameter) {
    return guarded(boardDriver::talk2Motor, parameter);
}
ZARBOLINK_EXPORT int32_t ZARBOLINK_CALL version() { return boardDriver::version(); }
ZARBOLINK_EXPORT int32_t ZARBOLINK_CALL close() { return boardDriver::close(); }

}  // extern "C"
