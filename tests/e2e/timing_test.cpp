// A silent board: the exchange fails after one 100 ms wait, and the wait is
// spent blocked, not spinning.
#include <sys/resource.h>

#include "BoardFixture.h"

namespace {

double cpuMilliseconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

TEST_F(BoardFixture, SilentBoardFailsAfterAboutOneHundredMillisecondsWithoutSpinning) {
    ASSERT_EQ(library->connect(1), 1);
    const double cpuBefore = cpuMilliseconds();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(library->ping(), -107);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_GE(elapsed.count(), 80);
    EXPECT_LE(elapsed.count(), 300);
    EXPECT_LT(cpuMilliseconds() - cpuBefore, 20.0);
}

}  // namespace
