// SPDX-License-Identifier: MIT
// The real POSIX backend's system-call paths, driven through the seam of
// syscallSeam.h against the simulated board: interrupted, short and refused
// writes and reads, interrupted and failed waits, an output queue that does
// not drain or cannot be read, a failed exclusivity query, and an open that
// would block.
#include <fcntl.h>
#include <poll.h>
#include <linux/serial.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <functional>

#include "BoardFixture.h"
#include "descriptors.h"
#include "syscallSeam.h"

using simboard::reply;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

const Bytes pingFrame = {0x54, 0xFE, 0x00};
const Bytes acknowledged = {0x55, 0xFF, 0xAA};

// The system call reports this errno value; a zero error, as in passes, means that it succeeds
// with the given value.
SeamOutcome fails(int error) { return {error, 0}; }
SeamOutcome passes(long value) { return {0, value}; }

// One scripted system call during a ping, with the code, the duration and the bytes on the line
// that must result.
struct SeamCase {
    const char* name;
    SeamCall call;
    // Handed out in order, one for each call of the chosen kind.
    std::vector<SeamOutcome> outcomes;
    // When set, the last outcome answers all further calls too, which is how a condition that
    // never clears is made.
    bool repeatLast;
    // Negative means that the board stays silent.
    milliseconds replyDelay;  // of the board's proper reply
    int32_t pingResult;
    // The lower limit proves that the library really waited, the upper one that it gave up in
    // time.
    double atLeastMs, atMostMs;  // how long the ping may take
    bool frameArrives;           // the board receives the whole frame
};

// EINTR is never a failure by itself: the call is made again. A write refused with EAGAIN is
// retried for about a second before -104, while EIO or a write of zero bytes ends it at once.
// Trouble with the output queue also gives -104, although the whole frame has reached the board.
// Three interruptions on a silent line must neither cut the wait below 100 ms nor stretch it past
// 300.
const SeamCase seamCases[] = {
    {"shortWrites", seamWrite, {passes(1), passes(1), passes(1)}, false, milliseconds(0), 1, 0, 300, true},
    {"writeRefusedThenInterrupted", seamWrite, {fails(EAGAIN), fails(EINTR)}, false, milliseconds(0), 1, 0, 300, true},
    {"writeNeverTakesBytes", seamWrite, {fails(EAGAIN)}, true, milliseconds(0), -104, 900, 3000, false},
    {"writeTakesNothing", seamWrite, {passes(0)}, false, milliseconds(0), -104, 0, 300, false},
    {"writeFails", seamWrite, {fails(EIO)}, false, milliseconds(0), -104, 0, 300, false},
    {"outputDrainsSlowly", seamQueuedOutput, {passes(4), passes(2)}, false, milliseconds(0), 1, 0, 300, true},
    // The last byte still queued is waited for too.
    {"outputDrainsToTheLastByte", seamQueuedOutput, {passes(1), passes(1)}, false, milliseconds(0), 1, 0, 300, true},
    {"outputNeverDrains", seamQueuedOutput, {passes(4)}, true, milliseconds(0), -104, 900, 3000, true},
    // Silent: the library gives up before reading, and a reply arriving late
    // could reach the next case's line.
    {"outputQueueUnreadable", seamQueuedOutput, {fails(EIO)}, false, milliseconds(-1), -104, 0, 300, true},
    {"waitInterruptedOnASilentLine",
     seamPoll,
     {fails(EINTR), fails(EINTR), fails(EINTR)},
     false,
     milliseconds(-1),
     -107,
     100,
     300,
     true},
    {"waitInterruptedBeforeTheReply", seamPoll, {fails(EINTR)}, false, milliseconds(30), 1, 25, 300, true},
    {"waitFails", seamPoll, {fails(EBADF)}, false, milliseconds(30), -107, 0, 300, true},
    // A hung-up line is a failed wait, never a byte that has arrived.
    {"lineHungUp", seamPoll, {passes(POLLHUP)}, true, milliseconds(-1), -107, 0, 300, true},
    {"readInterrupted", seamRead, {fails(EINTR)}, false, milliseconds(0), 1, 0, 300, true},
    {"readsNeverDeliverAfterEvents", seamRead, {fails(EAGAIN)}, true, milliseconds(0), -112, 0, 300, true},
    {"readFails", seamRead, {fails(EIO)}, false, milliseconds(0), -108, 0, 300, true},
};

class RealBackendFaults : public BoardFixture {
protected:
    void SetUp() override {
        BoardFixture::SetUp();
        seamReset();
    }
    // The script is cleared before the base class tears down, so that a repeating outcome cannot
    // reach system calls made there.
    void TearDown() override {
        seamReset();
        BoardFixture::TearDown();
    }
};

// Runs all cases in one test, so each must start with a new connection and an empty record of
// received bytes.
TEST_F(RealBackendFaults, EachSystemCallFailureEndsWithItsCode) {
    for (const SeamCase& c : seamCases) {
        SCOPED_TRACE(c.name);
        library->close();
        board.reopen();
        board.clearReceived();
        ASSERT_EQ(library->connect(1), 1);
        script({c.replyDelay.count() < 0 ? simboard::silence() : reply(acknowledged, c.replyDelay)});
        // Connecting makes system calls of its own; clearing the counts here and scripting only
        // afterwards aims the outcomes at the ping alone.
        seamReset();
        seamScript(c.call, c.outcomes.data(), static_cast<int>(c.outcomes.size()), c.repeatLast);
        const auto start = steady_clock::now();
        EXPECT_EQ(library->ping(), c.pingResult);
        const double took = std::chrono::duration<double, std::milli>(steady_clock::now() - start).count();
        // At least, not exactly, because calls after the scripted ones are counted too.
        EXPECT_GE(seamCalls(c.call), static_cast<int>(c.outcomes.size())) << "the scripted calls were not all made";
        // Ends repeating outcomes before the checks below and the next case's close and connect.
        seamReset();
        EXPECT_GE(took, c.atLeastMs);
        EXPECT_LE(took, c.atMostMs);
        if (c.frameArrives) {
            EXPECT_EQ(receivedAfter(3), pingFrame);
        } else {
            // With a refused write not even part of the frame may reach the board.
            EXPECT_TRUE(board.received().empty());
        }
    }
}

// The queue keeps reporting 4 bytes, so the ping gives up with -104 and must flush the output
// exactly once; otherwise leftover bytes could go out ahead of the next frame.
TEST_F(RealBackendFaults, AStuckWriteDropsTheRestOfItsFrame) {
    ASSERT_EQ(library->connect(1), 1);
    const SeamOutcome neverDrains = passes(4);
    seamScript(seamQueuedOutput, &neverDrains, 1, 1);
    EXPECT_EQ(library->ping(), -104);
    EXPECT_EQ(seamOutputFlushes(), 1);
}

TEST_F(RealBackendFaults, ExclusivityQueryThatTheDeviceLacksIsNoFailure) {
    struct Case {
        const char* name;
        int error;
        int32_t connected;
    };
    // ENOTTY and EINVAL mean that the device does not know the query, so connect goes on without
    // it. EIO is a real failure and refuses the port.
    for (const Case& c : {Case{"not a terminal ioctl", ENOTTY, 1}, Case{"not for this device", EINVAL, 1},
                          Case{"the device failed", EIO, -101}}) {
        SCOPED_TRACE(c.name);
        script({reply(acknowledged)});
        // Taken before connect, so that a descriptor left open by a refused connect shows up in
        // the comparison.
        const auto descriptorsBefore = openDescriptors();
        const SeamOutcome outcome = fails(c.error);
        // Scripted for one call only, so the second connect after a refusal is not affected.
        seamScript(seamExclusiveQuery, &outcome, 1, 0);
        EXPECT_EQ(library->connect(1), c.connected);
        EXPECT_EQ(seamCalls(seamExclusiveQuery), 1);
        if (c.connected == 1) {
            EXPECT_EQ(library->ping(), 1);
        } else {
            // Refused: nothing of the port is kept, and the next connect gets it.
            EXPECT_EQ(openDescriptors(), descriptorsBefore);
            EXPECT_EQ(library->connect(1), 1);
        }
        library->close();
        seamReset();
    }
}

TEST_F(RealBackendFaults, LowLatencyIsAskedForAndGivenBackAtClose) {
    // An unrelated flag that must survive both changes, which shows that the library alters one
    // bit and does not overwrite the whole set.
    constexpr int otherFlag = ASYNC_SKIP_TEST;
    struct Case {
        const char* name;
        SeamOutcome found;      // what TIOCGSERIAL gives
        SeamOutcome setResult;  // what TIOCSSERIAL gives
        int32_t connected;
        // Something is given back only if connect really changed it, so a flag already set or
        // refused by the driver leads to no call at close. Missing support still connects, but EIO
        // gives -101.
        int setsAtOpen, setsAtClose;
    } cases[] = {
        {"asked for, then given back", passes(otherFlag), passes(0), 1, 1, 1},
        {"already low", passes(otherFlag | ASYNC_LOW_LATENCY), passes(0), 1, 0, 0},
        {"no such settings", fails(ENOTTY), passes(0), 1, 0, 0},
        {"driver refuses the flag", passes(0), fails(EINVAL), 1, 1, 0},
        {"settings unreadable", fails(EIO), passes(0), -101, 0, 0},
        {"setting failed", passes(0), fails(EIO), -101, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seamReset();
        seamScript(seamGetSerial, &c.found, 1, 1);
        // Repeats, so the call made at close gets the same answer as the one at open.
        seamScript(seamSetSerial, &c.setResult, 1, 1);
        EXPECT_EQ(library->connect(1), c.connected);
        EXPECT_EQ(seamCalls(seamSetSerial), c.setsAtOpen);
        if (c.setsAtOpen > 0 && c.setResult.error == 0) {
            EXPECT_EQ(seamLastValue(seamSetSerial), static_cast<int>(c.found.value) | ASYNC_LOW_LATENCY);
        }
        library->close();
        // The counter is not reset between open and close, hence the sum.
        EXPECT_EQ(seamCalls(seamSetSerial), c.setsAtOpen + c.setsAtClose);
        if (c.setsAtClose > 0) {
            EXPECT_EQ(seamLastValue(seamSetSerial), otherFlag);
        }
        seamReset();
        // With the script gone a plain connect must succeed, which shows that the port was
        // released even after a failed attempt.
        EXPECT_EQ(library->connect(1), 1);
        library->close();
    }
}

TEST_F(RealBackendFaults, ModemLinesLoweredAtConnectAreRaisedAgainAtClose) {
    // Both lines, one and none: only the lines found raised may be raised again, in a single call,
    // or no call if there were none.
    for (const int found : {TIOCM_DTR | TIOCM_RTS, TIOCM_DTR, 0}) {
        SCOPED_TRACE(found);
        seamReset();
        // CTS is an input that the host cannot set; it is mixed in to show that it is left out of
        // the value given at close.
        const SeamOutcome lines = passes(found | TIOCM_CTS);
        seamScript(seamGetModemLines, &lines, 1, 1);
        const SeamOutcome raised = passes(0);
        seamScript(seamRaiseModemLines, &raised, 1, 1);
        ASSERT_EQ(library->connect(1), 1);
        EXPECT_EQ(seamCalls(seamRaiseModemLines), 0);
        library->close();
        EXPECT_EQ(seamCalls(seamRaiseModemLines), found != 0 ? 1 : 0);
        EXPECT_EQ(seamLastValue(seamRaiseModemLines), found);
    }
}

TEST_F(RealBackendFaults, ConnectNeverWaitsForCarrier) {
    // The seam blocks an open without O_NONBLOCK for 2 s, as a modem port would.
    const auto start = steady_clock::now();
    ASSERT_EQ(library->connect(1), 1);
    // Half the 2 s for which the seam would block, so a blocking open cannot pass.
    EXPECT_LT(steady_clock::now() - start, milliseconds(1000));
    const int flags = seamLastOpenFlags();
    // O_CREAT is in the mask but not in the expected value, so it must be absent: a missing device
    // may not become a plain file. O_ACCMODE covers the access mode, which is a field and not a
    // single bit. Flags outside the mask are not checked.
    EXPECT_EQ(flags & (O_ACCMODE | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_CREAT),
              O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

}  // namespace
