// SPDX-License-Identifier: MIT
// The device vanishing under the library: the pty master closed before,
// during and after an exchange, the device's link removed between calls, and
// a device that comes back. Every call must end, with a result its export
// may return.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "SimulatedBoard.h"
#include "ZarboLinkLibrary.h"
#include "boardContract.h"
#include "exportCall.h"
#include "scratchLink.h"

namespace {

using Clock = std::chrono::steady_clock;
using simboard::Reply;

constexpr int comPort = 9;  // the other pty tests use lower numbers
constexpr auto callBound = std::chrono::milliseconds(1000);

std::string devicePath() { return TEST_DEVICE_PREFIX + std::to_string(comPort - 1); }

const std::vector<std::pair<const char*, int32_t>> boardCommands{
    {"ping", 0},      {"beep", 0},         {"ledOn", 0},        {"ledOff", 0},     {"sensor", 3},
    {"sensorMax", 4}, {"sensorMin", 5},    {"talk2Motor", 9},   {"motorOn", 0},    {"motorOff", 0},
    {"motorRd", 0},   {"motorThisway", 0}, {"motorThatway", 0}, {"motorCoast", 0}, {"setMotorPower", 3}};

class Vanishing : public ::testing::Test {
protected:
    void SetUp() override {
        mkdir(TEST_DEVICE_DIRECTORY, 0755);
        linkInScratchFolder(board, devicePath());
    }
    void TearDown() override { call("close"); }

    // Calls the export and checks that it ended in time with an allowed result.
    int32_t call(const char* name, int32_t argument = 0) {
        const auto& e = contract::find(name);
        const auto start = Clock::now();
        const int32_t result = callExport(library, e, argument);
        EXPECT_LT(Clock::now() - start, callBound) << name;
        EXPECT_TRUE(contract::allowed(e, result, argument)) << name << " gave " << result;
        return result;
    }

    void expectEveryCommandFails() {
        for (const auto& [name, argument] : boardCommands) EXPECT_LT(call(name, argument), 0) << name;
    }

    // The board is back: close, connect and a whole exchange work again.
    void expectRecovery() {
        EXPECT_EQ(call("close"), 0);
        if (board.isHungUp()) board.reopen();  // links the name again
        ASSERT_EQ(call("connect", comPort), 1);
        board.setResponder([](const simboard::Frame& f) { return simboard::properReply(f, 0x1234); });
        EXPECT_EQ(call("ping"), 1);
        EXPECT_EQ(call("sensor", 2), 0x1234);
    }

    simboard::SimulatedBoard board;
    ZarboLinkLibrary library{LIBRARY_UNDER_TEST};
};

TEST_F(Vanishing, MasterClosedBeforeAnExchange) {
    ASSERT_EQ(call("connect", comPort), 1);
    board.hangUp();
    expectEveryCommandFails();
    expectRecovery();
}

TEST_F(Vanishing, MasterClosedBeforeConnect) {
    board.hangUp();
    EXPECT_EQ(call("connect", comPort), -101);
    expectEveryCommandFails();
    expectRecovery();
}

TEST_F(Vanishing, MasterClosedDuringAnExchange) {
    // Hang up at each point of a reply: before it, after the header's first
    // byte, after the whole header.
    const std::vector<simboard::Bytes> partialReplies{{}, {0x55}, {0x55, 0xFF}};
    for (const auto& [name, argument] : boardCommands) {
        for (const auto& partial : partialReplies) {
            SCOPED_TRACE(std::string(name) + " after " + std::to_string(partial.size()) + " bytes");
            ASSERT_EQ(call("connect", comPort), 1);
            board.setResponder([partial](const simboard::Frame&) { return Reply{{{}, partial, true}}; });
            const int32_t result = call(name, argument);
            const bool headerOnly = contract::find(name).reply == contract::Reply::headerOnly;
            if (!(headerOnly && partial.size() == 2)) {
                EXPECT_LT(result, 0);
            }
            // A header-only reply ends the call before the board has hung up.
            ASSERT_TRUE(board.waitUntilHungUp(std::chrono::seconds(2)));
            expectRecovery();
            EXPECT_EQ(call("close"), 0);
        }
    }
}

TEST_F(Vanishing, MasterClosedAfterAnExchange) {
    ASSERT_EQ(call("connect", comPort), 1);
    EXPECT_EQ(call("ping"), 1);
    board.hangUp();
    EXPECT_LT(call("ping"), 0);
    EXPECT_EQ(call("connect", comPort), -101) << "the vanished device is still held open";
    expectRecovery();
}

TEST_F(Vanishing, LinkRemovedBetweenCalls) {
    ASSERT_EQ(call("connect", comPort), 1);
    unlink(devicePath().c_str());
    EXPECT_EQ(call("ping"), 1) << "an open device does not need its name";
    EXPECT_EQ(call("close"), 0);
    EXPECT_EQ(call("connect", comPort), -101);
    board.link(devicePath());
    EXPECT_EQ(call("connect", comPort), 1);
    EXPECT_EQ(call("ping"), 1);
}

TEST_F(Vanishing, ConnectCloseConnectOnADeviceThatCameBack) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(call("connect", comPort), 1);
        EXPECT_EQ(call("ping"), 1);
        board.hangUp();
        EXPECT_EQ(call("close"), 0);
        EXPECT_EQ(call("connect", comPort), -101) << "no device while it is gone";
        board.reopen();
        EXPECT_EQ(call("connect", comPort), 1);
        EXPECT_EQ(call("ping"), 1);
        EXPECT_EQ(call("close"), 0);
    }
}

}  // namespace
