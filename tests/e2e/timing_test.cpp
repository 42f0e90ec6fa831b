// SPDX-License-Identifier: MIT
// Timing bounds that are behaviour: the 100 ms wait, on a silent board and
// under signals, is spent blocked and never ends early; a reply that starts
// inside it is taken, one that starts after it is not; a write to a line that
// stopped draining ends at its deadline.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <termios.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <fcntl.h>

#include "BoardFixture.h"

using simboard::reply;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

const Bytes acknowledged = {0x55, 0xFF, 0xAA};

double cpuMilliseconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double millisecondsSince(steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(steady_clock::now() - start).count();
}

class TimingTest : public BoardFixture {
protected:
    void SetUp() override {
        BoardFixture::SetUp();
        ASSERT_EQ(library->connect(1), 1);
    }
};

TEST_F(TimingTest, SilentBoardFailsAfterAboutOneHundredMillisecondsWithoutSpinning) {
    const double cpuBefore = cpuMilliseconds();
    const auto start = steady_clock::now();
    EXPECT_EQ(library->ping(), -107);
    const double elapsed = millisecondsSince(start);
    EXPECT_GE(elapsed, 100.0);
    EXPECT_LE(elapsed, 300.0);
    EXPECT_LT(cpuMilliseconds() - cpuBefore, 20.0);
}

TEST_F(TimingTest, ReplyStartingInsideTheWaitIsTakenAndOneAfterItIsNot) {
    struct Case {
        milliseconds delay;
        int32_t result;
    };
    for (const Case& c : {Case{milliseconds(40), 1}, Case{milliseconds(150), -107}}) {
        SCOPED_TRACE(c.delay.count());
        library->close();
        board.reopen();
        ASSERT_EQ(library->connect(1), 1);
        script({reply(acknowledged, c.delay)});
        EXPECT_EQ(library->ping(), c.result);
    }
}

void ignoreSignal(int) {}

TEST_F(TimingTest, SignalsDoNotShortenTheWait) {
    // A signal every half millisecond interrupts each poll many times over.
    struct sigaction action {};
    action.sa_handler = ignoreSignal;
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    const pthread_t caller = pthread_self();
    std::atomic<bool> done{false};
    std::thread signaller([&] {
        while (!done) {
            pthread_kill(caller, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    double shortest = 1e9;
    for (int i = 0; i < 25; ++i) {
        const auto start = steady_clock::now();
        EXPECT_EQ(library->ping(), -107);
        shortest = std::min(shortest, millisecondsSince(start));
    }
    done = true;
    signaller.join();
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_GE(shortest, 100.0);
}

TEST_F(TimingTest, WriteToALineThatStoppedDrainingFailsAtItsDeadline) {
    const int slave = open(board.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    ASSERT_EQ(tcflow(slave, TCOOFF), 0);
    // Restarts the line if the write does not give up by itself.
    std::promise<void> restart;
    std::thread rescue([slave, lineRestarted = restart.get_future()] {
        if (lineRestarted.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) tcflow(slave, TCOON);
    });
    script({reply(acknowledged), reply(acknowledged)});
    const auto start = steady_clock::now();
    EXPECT_EQ(library->ping(), -104);
    const double elapsed = millisecondsSince(start);
    EXPECT_GE(elapsed, 1000.0);
    EXPECT_LE(elapsed, 3000.0);
    restart.set_value();
    rescue.join();
    tcflow(slave, TCOON);
    // The abandoned frame is gone: the board hears only the next one.
    EXPECT_EQ(library->ping(), 1);
    EXPECT_EQ(receivedAfter(3), bytes({0x54, 0xFE, 0x00}));
    ::close(slave);
}

}  // namespace
