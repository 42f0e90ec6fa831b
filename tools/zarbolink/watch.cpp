// SPDX-License-Identifier: MIT
#include "watch.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "platform.h"

namespace {

// Prints one row of eight sensor values per sample until the count is reached, a call returns a
// negative result or Ctrl-C arrives. The signal handler just sets this flag, which the sample loop
// and the wait poll, so an interrupted run still reaches zl.close().
volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) { stopRequested = 1; }

// Sleeps in short steps so that Ctrl-C ends the wait at once.
void waitBetweenSamples(std::chrono::milliseconds interval) {
    const auto end = std::chrono::steady_clock::now() + interval;
    while (!stopRequested && std::chrono::steady_clock::now() < end) {
        // An interval of 5 ms sleeps 5, not 20; longer ones notice the flag within about 20 ms.
        std::this_thread::sleep_for(std::min(interval, std::chrono::milliseconds(20)));
    }
}

}  // namespace

int32_t watchSensors(const ZarboLink& zl, const Options& options, long& readings) {
    readings = 0;
    const bool live = outputIsTerminal();
    int32_t result = zl.connect(options.port);
    if (result < 0) return result;
    onInterrupt(requestStop);
    std::printf("  time");
    for (int number = 1; number <= 8; ++number) std::printf("     s%d", number);
    std::printf("\n");
    const auto start = std::chrono::steady_clock::now();
    // A count of 3 takes samples 0, 1 and 2; a negative count never matches, so it sets no limit.
    for (long sample = 0; result >= 0 && !stopRequested && sample != options.count; ++sample) {
        if (sample > 0) waitBetweenSamples(std::chrono::milliseconds(options.intervalMs));
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        std::printf("%s%6.1f", live ? "\r" : "", elapsed.count());
        for (int number = 1; number <= 8 && result >= 0; ++number) {
            result = zl.sensor(number);
            if (result >= 0) {
                std::printf("  %5d", result);
                ++readings;
            }
        }
        std::printf(live ? "" : "\n");
        // Without a newline the live row could stay in stdout's buffer.
        std::fflush(stdout);
    }
    if (live) std::printf("\n");
    zl.close();
    // After success result still holds the last sensor value, so 1 is returned instead.
    return result < 0 ? result : 1;
}
