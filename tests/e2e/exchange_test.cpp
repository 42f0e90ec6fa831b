// SPDX-License-Identifier: MIT
// Exchanges with a simulated board: bytes on the wire, reply forms, bounds of
// the searches and input left over for the next exchange.
#include <functional>

#include "BoardFixture.h"

using simboard::reply;
using simboard::silence;
using std::chrono::milliseconds;

namespace {

// Each test starts on a fixture that has already connected port 1, queues board replies with
// script, calls the library and compares the return value and, where it matters, the bytes the
// board received. Scripted entries go one to a command, so a command meant to live on leftover
// input still gets a silence(). Bytes left unread stay queued on the line, so the order of calls
// within a test is part of what it checks.
const Bytes header = {0x55, 0xFF};
const Bytes acknowledged = {0x55, 0xFF, 0xAA};

class ExchangeTest : public BoardFixture {
protected:
    void SetUp() override {
        BoardFixture::SetUp();
        ASSERT_EQ(library->connect(1), 1);
    }
};

struct CommandCase {
    const char* name;
    std::function<int32_t(ZarboLinkLibrary&)> call;
    Bytes frame;
    Bytes answer;
    int32_t result;
};

// Three reply forms appear: the header alone, the header with 0xAA, and the header with two data
// bytes, high byte first and unsigned, so 0x03 0xFF gives 3 * 256 + 255 = 1023. Sensor numbers
// count from 1 in steps of 4: sensorMin(8) is 0x20 + 7 * 4 + 2 = 0x3E. talk2Motor sends the low
// byte of its argument, so 259 goes out as 0x03. The table copies header and acknowledged while it
// is initialized, so both must stay defined above it.
const CommandCase commandCases[] = {
    {"ping", [](auto& l) { return l.ping(); }, {0x54, 0xFE, 0x00}, acknowledged, 1},
    {"beep", [](auto& l) { return l.beep(); }, {0x54, 0xFE, 0xC4, 0x00}, acknowledged, 1},
    {"ledOn", [](auto& l) { return l.ledOn(); }, {0x54, 0xFE, 0xC0, 0x00}, acknowledged, 1},
    {"ledOff", [](auto& l) { return l.ledOff(); }, {0x54, 0xFE, 0xC1, 0x00}, acknowledged, 1},
    {"sensor1", [](auto& l) { return l.sensor(1); }, {0x54, 0xFE, 0x20}, header + bytes({0x03, 0xFF}), 1023},
    {"sensorMax5", [](auto& l) { return l.sensorMax(5); }, {0x54, 0xFE, 0x31}, header + bytes({0x80, 0x00}), 32768},
    {"sensorMin8", [](auto& l) { return l.sensorMin(8); }, {0x54, 0xFE, 0x3E}, header + bytes({0xFF, 0xFF}), 65535},
    {"sensorZero", [](auto& l) { return l.sensor(4); }, {0x54, 0xFE, 0x2C}, header + bytes({0x00, 0x00}), 0},
    {"sensorHeaderLikeData",
     [](auto& l) { return l.sensor(2); },
     {0x54, 0xFE, 0x24},
     header + bytes({0x55, 0xFF}),
     0x55FF},
    {"motorOn", [](auto& l) { return l.motorOn(); }, {0x54, 0xFE, 0x40}, header, 1},
    {"motorOff", [](auto& l) { return l.motorOff(); }, {0x54, 0xFE, 0x44}, header, 1},
    {"motorRd", [](auto& l) { return l.motorRd(); }, {0x54, 0xFE, 0x48}, header, 1},
    {"motorThisway", [](auto& l) { return l.motorThisway(); }, {0x54, 0xFE, 0x4C}, header, 1},
    {"motorThatway", [](auto& l) { return l.motorThatway(); }, {0x54, 0xFE, 0x50}, header, 1},
    {"motorCoast", [](auto& l) { return l.motorCoast(); }, {0x54, 0xFE, 0x54}, header, 1},
    {"power0", [](auto& l) { return l.setMotorPower(0); }, {0x54, 0xFE, 0x60}, header, 1},
    {"power7", [](auto& l) { return l.setMotorPower(7); }, {0x54, 0xFE, 0x7C}, header, 1},
    {"talk3", [](auto& l) { return l.talk2Motor(3); }, {0x54, 0xFE, 0x80, 0x03}, header, 1},
    {"talk259", [](auto& l) { return l.talk2Motor(259); }, {0x54, 0xFE, 0x80, 0x03}, header, 1},
    {"talkMinus1", [](auto& l) { return l.talk2Motor(-1); }, {0x54, 0xFE, 0x80, 0xFF}, header, 1},
    {"talk256", [](auto& l) { return l.talk2Motor(256); }, {0x54, 0xFE, 0x80, 0x00}, header, 1},
};

TEST_F(ExchangeTest, EachCommandWritesItsFrameAndReadsItsReplyForm) {
    for (const CommandCase& c : commandCases) {
        SCOPED_TRACE(c.name);
        // Drops the previous case's frame, which would otherwise be compared in place of this one.
        board.clearReceived();
        script({reply(c.answer)});
        EXPECT_EQ(c.call(*library), c.result);
        EXPECT_EQ(receivedAfter(c.frame.size()), c.frame);
    }
}

TEST_F(ExchangeTest, ParameterByteLeftByTalk2MotorIsNeverSentByShortCommands) {
    script({reply(header), reply(acknowledged), reply(header), reply(header + bytes({0, 1})), reply(acknowledged)});
    ASSERT_EQ(library->talk2Motor(5), 1);
    ASSERT_EQ(library->ping(), 1);
    ASSERT_EQ(library->motorOn(), 1);
    ASSERT_EQ(library->sensor(1), 1);
    ASSERT_EQ(library->beep(), 1);
    // A leftover 0x05 would show up as a fourth byte after ping's 0x00 and shift all that follows.
    // Beep's last byte must be its own 0x00, not the old parameter.
    const Bytes expected = bytes({0x54, 0xFE, 0x80, 0x05}) + bytes({0x54, 0xFE, 0x00}) + bytes({0x54, 0xFE, 0x40}) +
                           bytes({0x54, 0xFE, 0x20}) + bytes({0x54, 0xFE, 0xC4, 0x00});
    EXPECT_EQ(receivedAfter(expected.size()), expected);
}

TEST_F(ExchangeTest, EveryByteValueCrossesTheLineUnchanged) {
    for (int value = 0; value < 256; ++value) {
        const auto byte = static_cast<uint8_t>(value);
        // The sum of 255 is odd, so the two data bytes are never equal and a swapped pair cannot
        // pass. For value 17 the reply carries 17 and 238, read as 17 * 256 + 238 = 4590.
        const auto other = static_cast<uint8_t>(255 - value);
        board.clearReceived();
        script({reply(header), reply(header + bytes({byte, other}))});
        ASSERT_EQ(library->talk2Motor(value), 1) << value;
        ASSERT_EQ(library->sensor(1), value * 256 + other) << value;
        ASSERT_EQ(receivedAfter(7), bytes({0x54, 0xFE, 0x80, byte, 0x54, 0xFE, 0x20})) << value;
    }
}

struct ReplyCase {
    const char* name;
    Bytes answer;
    int32_t pingResult;
};

// Replies to ping and what ping makes of them.
const ReplyCase headerSearchCases[] = {
    {"plain", acknowledged, 1},
    {"strayBytesBeforeHeader", bytes({0x00, 0x12}) + acknowledged, 1},
    {"falseStartBeforeHeader", bytes({0x55, 0x00}) + acknowledged, 1},
    // The byte after a 0x55 is never looked at again as a header start.
    {"headerAfterDoubledStart", bytes({0x55, 0x55, 0xFF, 0xAA}), -107},
    {"headerFoundInLastPass", repeat({0x00}, 256) + acknowledged, 1},
    {"headerTooLate", repeat({0x00}, 257) + acknowledged, -109},
    {"falseStartsFillEveryPass", repeat({0x55, 0x00}, 257) + acknowledged, -109},
    {"tenBytesBeforeAcknowledge", header + repeat({0x01}, 10) + bytes({0xAA}), 1},
    {"elevenBytesBeforeAcknowledge", header + repeat({0x01}, 11) + bytes({0xAA}), -111},
    {"headerWithoutAcknowledge", header, -107},
    {"silence", {}, -107},
};

// The search has 257 passes: 256 stray bytes leave one for the header, 257 leave none. A 0x55 and
// the byte after it share a pass, so 257 false pairs use up 514 bytes. In 0x55 0x55 0xFF 0xAA the
// first two go together, no header is left, and the wait for more ends in -107. After the header,
// 0xAA may be at most the eleventh byte.
TEST_F(ExchangeTest, HeaderSearchAndAcknowledgeWaitKeepTheirBounds) {
    for (const ReplyCase& c : headerSearchCases) {
        SCOPED_TRACE(c.name);
        // Cases such as headerTooLate leave a whole reply unread, which would answer the next
        // case's ping without a fresh line.
        library->close();
        board.reopen();
        ASSERT_EQ(library->connect(1), 1);
        script({reply(c.answer)});
        EXPECT_EQ(library->ping(), c.pingResult);
    }
}

TEST_F(ExchangeTest, FailedSearchesStopAtTheirBoundAndLeaveTheRestQueued) {
    // Each failure leaves a complete reply behind, which the next ping takes
    // although the board says nothing to it.
    const Bytes afterHeaderSearch = repeat({0x00}, 257) + acknowledged;
    const Bytes afterPairs = repeat({0x55, 0x00}, 257) + acknowledged;
    // The wait gives up after the eleven 0x01, so 0xAA is still queued in front of the complete
    // reply. The next ping skips it as one stray byte.
    const Bytes afterAcknowledgeWait = header + repeat({0x01}, 11) + bytes({0xAA}) + acknowledged;
    script({reply(afterHeaderSearch), silence(), reply(afterPairs), silence(), reply(afterAcknowledgeWait), silence()});
    EXPECT_EQ(library->ping(), -109);
    EXPECT_EQ(library->ping(), 1);
    EXPECT_EQ(library->ping(), -109);
    EXPECT_EQ(library->ping(), 1);
    EXPECT_EQ(library->ping(), -111);
    EXPECT_EQ(library->ping(), 1);
}

TEST_F(ExchangeTest, ReplyFormsReadNothingBeyondTheirOwnBytes) {
    // Whatever a reply form does not read is found by the next exchange.
    script({reply(header + header + bytes({0x12, 0x34})), silence(), reply(header + bytes({0, 1}) + acknowledged),
            silence(), reply(acknowledged + acknowledged), silence()});
    // Takes only the first header. The sensor call after it is answered by silence and must find
    // the second header with 0x12 0x34 intact; one byte too many read here would break that reply.
    EXPECT_EQ(library->motorOn(), 1);
    EXPECT_EQ(library->sensor(1), 0x1234);
    EXPECT_EQ(library->sensor(1), 1);
    EXPECT_EQ(library->ping(), 1);
    EXPECT_EQ(library->ping(), 1);
    EXPECT_EQ(library->ping(), 1);
}

TEST_F(ExchangeTest, LateReplyIsTakenByTheNextExchange) {
    script({reply(acknowledged, milliseconds(250)), silence()});
    EXPECT_EQ(library->ping(), -107);
    // The first ping gives up at about 100 ms. Without this pause the second would give up at
    // about 200 ms, still before the reply due at 250 ms.
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(library->ping(), 1);
}

// Each byte comes 50 ms after the last: every wait is well within 100 ms,
// though the reply as a whole takes longer.
TEST_F(ExchangeTest, SlowBytesWithinEachWaitStillComplete) {
    script({{{milliseconds(50), header}, {milliseconds(50), {0x01}}, {milliseconds(50), {0x02}}}});
    EXPECT_EQ(library->sensor(3), 0x0102);
}

// Nothing is scripted. All three forms look for the header first, so they fail alike.
TEST_F(ExchangeTest, SilentBoardFailsEveryReplyFormWithTheWaitCode) {
    EXPECT_EQ(library->sensor(1), -107);
    EXPECT_EQ(library->motorOn(), -107);
    EXPECT_EQ(library->ledOn(), -107);
}

TEST_F(ExchangeTest, HungUpDeviceFailsWithoutHanging) {
    board.hangUp();
    const int32_t result = library->ping();
    // Which step notices the hang-up first is not fixed, so the code of a failed write, -104, is
    // accepted as well as that of a failed wait, -107.
    EXPECT_TRUE(result == -104 || result == -107 || result == -108) << result;
}

}  // namespace
