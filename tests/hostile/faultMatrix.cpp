// SPDX-License-Identifier: MIT
// Every CSerial operation failing in turn, on the scripted fake port: each
// failure gives exactly its code, nothing is retried, the port stays as it
// was, and the next call succeeds once the fault has gone.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../fake/FakeLine.h"
#include "exportCall.h"
#include "boardContract.h"

namespace {

using contract::Bytes;
using contract::Reply;

constexpr int32_t osFailure = 31;  // ERROR_GEN_FAILURE; any non-zero code will do

// Loaded once and shared by all tests, so an open port would carry over from one test to the next;
// SetUp closes it for that reason.
const ZarboLinkLibrary& library() {
    static ZarboLinkLibrary loaded(ZARBOLINK_FAKE_LIBRARY);
    return loaded;
}

class FakePort : public ::testing::Test {
protected:
    // The close comes first so that the reset also clears its traces. Tests script faults by call
    // number, which needs counts that start from zero.
    void SetUp() override {
        call("close");
        line.reset();
    }
    static int32_t call(const char* name, int32_t argument = 0) { return callExport(library(), name, argument); }
    static int32_t call(const contract::Export& e, int32_t argument) { return callExport(library(), e, argument); }
    // The reset after connecting drops the connect steps from the log but leaves the port open, so
    // a test counts only the operations of its own commands.
    void connect() {
        ASSERT_EQ(call("connect", 1), 1);
        line.reset();
    }

    FakeLine line{library()};
};

// ---- connect ----------------------------------------------------------------

struct ConnectFault {
    const char* step;
    fakeOperation operation;
    int32_t result;
};

// SetUp leaves the port closed, so each case starts from a first connect.
class ConnectFaults : public FakePort, public ::testing::WithParamInterface<ConnectFault> {};

// Fails one connect step per case and checks the code, the steps taken and whether the port
// remains open, then that connecting works again.
TEST_P(ConnectFaults, StopAtTheFailedStepAndLeaveTheDeviceAsTheStepLeftIt) {
    const auto [step, failing, expected] = GetParam();
    line.script(failing, 1, osFailure);

    EXPECT_EQ(call("connect", 1), expected);

    std::vector<int> steps;
    // Relies on the connect steps having consecutive numbers in fakeOperation, in the order
    // connect runs them. A failure in SetupHandshaking must therefore log Open, Setup and
    // SetupHandshaking, and nothing more.
    for (int step = fakeOpen; step <= failing; ++step) steps.push_back(step);
    EXPECT_EQ(line.log(), steps) << "no step after the failed one, none repeated";
    // Only a failed Open leaves the port closed; connect does not close it again when a later step
    // fails.
    const bool opened = failing != fakeOpen;
    EXPECT_EQ(line.isOpen(), opened ? 1 : 0);

    if (opened) {
        // The same code as for a failed Open, here because the port is still open. Without the
        // close that follows, the last connect would be refused too.
        EXPECT_EQ(call("connect", 1), -101) << "the device stays open until close";
        EXPECT_EQ(call("close"), 0);
    }
    EXPECT_EQ(call("connect", 1), 1);
}

INSTANTIATE_TEST_SUITE_P(EachStep, ConnectFaults,
                         ::testing::Values(ConnectFault{"Open", fakeOpen, -101}, ConnectFault{"Setup", fakeSetup, -102},
                                           ConnectFault{"SetupHandshaking", fakeSetupHandshaking, -103},
                                           ConnectFault{"SetupReadTimeouts", fakeSetupReadTimeouts, -105},
                                           ConnectFault{"SetMask", fakeSetMask, -106}),
                         [](const auto& info) { return std::string(info.param.step); });

TEST_F(FakePort, PortNumbersAtTheEdgesOfTheRangeNameNoDevice) {
    // 48 + the number overflows a 32-bit int for the top 48 numbers.
    for (int32_t number : {INT32_MAX, INT32_MAX - 47, INT32_MIN, -1, 10}) {
        EXPECT_EQ(call("connect", number), -101) << number;
        EXPECT_EQ(line.isOpen(), 0) << number;
    }
    // Only the low 8 bits of the sum count here: 48 + 257 is 305, or 0x131, whose low byte 0x31 is
    // the character 1, so this opens the same port as number 1.
    EXPECT_EQ(call("connect", 1 + 256), 1);
}

// Asks for a different port number to show that the refusal depends on the port being open, not on
// which one is named. The ping then proves that the first connection still works.
TEST_F(FakePort, ConnectWhileOpenIsRefusedAndKeepsTheConnection) {
    connect();
    EXPECT_EQ(call("connect", 2), -101);
    EXPECT_EQ(line.calls(fakeSetup), 0);
    line.send({0x55, 0xFF, 0xAA});
    EXPECT_EQ(call("ping"), 1);
}

// ---- board commands -----------------------------------------------------------

struct Command {
    const char* name;
    int32_t argument;
};

// Holds each board command of the contract table once; a new one must be added here to be covered.
// Arguments favour the edges: sensors 1 and 8, power 7, and 259 for talk2Motor, which is cut to
// its low byte 0x03.
const std::vector<Command> boardCommands{
    {"ping", 0},      {"beep", 0},         {"ledOn", 0},        {"ledOff", 0},     {"sensor", 1},
    {"sensorMax", 5}, {"sensorMin", 8},    {"talk2Motor", 259}, {"motorOn", 0},    {"motorOff", 0},
    {"motorRd", 0},   {"motorThisway", 0}, {"motorThatway", 0}, {"motorCoast", 0}, {"setMotorPower", 7},
};

// The shortest complete reply for each form. The two value bytes differ, so reading them in the
// wrong order would give 0x0201 instead of 0x0102.
Bytes properReply(Reply form) {
    switch (form) {
        case Reply::acknowledged: return {0x55, 0xFF, 0xAA};
        case Reply::value: return {0x55, 0xFF, 0x01, 0x02};
        default: return {0x55, 0xFF};
    }
}

int32_t successFor(Reply form) { return form == Reply::value ? 0x0102 : 1; }

// The last four strike when the library has run out of bytes and waits: the read after the wait
// fails, the wait fails, nothing comes, or events come without a byte.
enum class Fault { write, firstRead, readAfterWait, waitFails, silence, eventsWithoutByte };

const char* faultName(Fault fault) {
    switch (fault) {
        case Fault::write: return "write";
        case Fault::firstRead: return "firstRead";
        case Fault::readAfterWait: return "readAfterWait";
        case Fault::waitFails: return "waitFails";
        case Fault::silence: return "silence";
        case Fault::eventsWithoutByte: return "eventsWithoutByte";
    }
    return "";
}

// A fault that strikes once `before` bytes of the reply have been read.
struct ExchangeFault {
    Command command;
    Fault fault;
    size_t before;
};

// Exact call counts since connect reset the line, so an extra retry fails the test even when the
// code is right.
struct Expected {
    int32_t result;
    int reads;
    int waits;
};

class ExchangeFaults : public FakePort, public ::testing::WithParamInterface<ExchangeFault> {
protected:
    // Scripts the fault and returns what the exchange must do.
    Expected arrange(Fault fault, const Bytes& reply, size_t before) {
        // Splits the reply where the fault strikes: the first part is there at once, and the rest
        // is sent only where the case needs it.
        const Bytes ready(reply.begin(), reply.begin() + static_cast<long>(before));
        const Bytes rest(reply.begin() + static_cast<long>(before), reply.end());
        const int k = static_cast<int>(before);
        switch (fault) {
            // The whole reply is waiting, yet no read may follow a failed write.
            case Fault::write:
                line.script(fakeWrite, 1, osFailure);
                line.send(reply);
                return {-104, 0, 0};
            // The first k reads each take a byte, so the failing one is number k + 1, and no wait
            // happens because bytes are ready.
            case Fault::firstRead:
                line.send(reply);
                line.script(fakeRead, k + 1, osFailure);
                return {-108, k + 1, 0};
            // Read k + 1 finds nothing and leads to one wait, during which the next byte arrives;
            // read k + 2 should fetch it and fails.
            case Fault::readAfterWait:
                line.send(ready);
                line.send(rest, true);
                line.script(fakeRead, k + 2, osFailure);
                return {-108, k + 2, 1};
            case Fault::waitFails:
                line.send(ready);
                line.script(fakeWaitEvent, 1, osFailure);
                return {-107, k + 1, 1};
            // Nothing is scripted: the wait simply ends without an event and gives the same code
            // as a failed one.
            case Fault::silence: line.send(ready); return {-107, k + 1, 1};
            // After k good reads comes one that finds nothing, then four waits each followed by
            // another empty read, which makes k + 5 reads. With k = 2 that is 7 reads and 4 waits.
            case Fault::eventsWithoutByte:
                line.send(ready);
                for (int wait = 1; wait <= 4; ++wait) line.eventWithoutByte(wait);
                return {-112, k + 5, 4};
        }
        return {};
    }
};

TEST_P(ExchangeFaults, GiveExactlyTheirCodeWithoutRetryAndTheNextCallSucceeds) {
    const auto& [command, fault, before] = GetParam();
    const auto& e = contract::find(command.name);
    const Bytes reply = properReply(e.reply);
    connect();

    // Must come after connect, whose reset would wipe the scripted fault and the queued bytes.
    const Expected expected = arrange(fault, reply, before);
    EXPECT_EQ(call(e, command.argument), expected.result);
    EXPECT_EQ(line.calls(fakeWrite), 1);
    EXPECT_EQ(line.calls(fakeRead), expected.reads);
    EXPECT_EQ(line.calls(fakeWaitEvent), expected.waits);
    // Bytes queued behind the fault must not be consumed, only those before it.
    EXPECT_EQ(line.delivered(), static_cast<int>(before));
    EXPECT_EQ(line.written(), fault == Fault::write ? Bytes{} : e.frame(command.argument));
    EXPECT_EQ(line.calls(fakeClose), 0);
    EXPECT_EQ(line.isOpen(), 1);

    // The unread rest of this reply stays queued; the next search skips it.
    line.send(reply);
    EXPECT_EQ(call(e, command.argument), successFor(e.reply));
}

// Gives 1 + 5 * length cases per command: 11 for a header alone, 16 with an acknowledge and 21
// with a value, 215 in total.
std::vector<ExchangeFault> exchangeFaults() {
    std::vector<ExchangeFault> cases;
    for (const Command& command : boardCommands) {
        // Needs no split of the reply, since the write comes before any read.
        cases.push_back({command, Fault::write, 0});
        const size_t length = properReply(contract::find(command.name).reply).size();
        for (Fault fault :
             {Fault::firstRead, Fault::readAfterWait, Fault::waitFails, Fault::silence, Fault::eventsWithoutByte})
            for (size_t before = 0; before < length; ++before) cases.push_back({command, fault, before});
    }
    return cases;
}

// Yields names such as ping_firstRead_after2. The three parts together are unique, as the test
// framework requires.
INSTANTIATE_TEST_SUITE_P(EveryCommand, ExchangeFaults, ::testing::ValuesIn(exchangeFaults()), [](const auto& info) {
    return std::string(info.param.command.name) + "_" + faultName(info.param.fault) + "_after" +
           std::to_string(info.param.before);
});

TEST_F(FakePort, EveryBoardCommandOnAClosedPortFailsAtTheWriteAndReadsNothing) {
    for (const Command& command : boardCommands) {
        // Clears the log and the three unread bytes of the previous command, which would otherwise
        // add up.
        line.reset();
        line.send({0x55, 0xFF, 0xAA});
        EXPECT_EQ(call(command.name, command.argument), -104) << command.name;
        EXPECT_EQ(line.log(), std::vector<int>{fakeWrite}) << command.name;
        EXPECT_EQ(line.unread(), 3) << command.name;
    }
}

TEST_F(FakePort, RefusedArgumentsTouchNoOperationAtAll) {
    connect();
    // A reply is ready so that a command wrongly let through would find an answer and show up in
    // the log.
    line.send({0x55, 0xFF, 0x00, 0x00});
    for (const char* name : {"sensor", "sensorMax", "sensorMin"})
        for (int32_t number : {0, 9, -1}) EXPECT_EQ(call(name, number), -210) << name << number;
    for (int32_t level : {-1, 8}) EXPECT_EQ(call("setMotorPower", level), -115);
    EXPECT_TRUE(line.log().empty());
}

// ---- byte bounds, counted -----------------------------------------------------

Bytes repeated(const Bytes& pattern, size_t times) {
    Bytes bytes;
    for (size_t i = 0; i < times; ++i) bytes.insert(bytes.end(), pattern.begin(), pattern.end());
    return bytes;
}

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes bytes;
    for (const Bytes& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

struct BoundCase {
    const char* label;
    const char* command;
    Bytes input;
    int32_t result;
    int delivered;
};

class Bounds : public FakePort, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(Bounds, ConsumeNoMoreThanTheSearchAllows) {
    const BoundCase& c = GetParam();
    connect();
    line.send(c.input);
    // The argument 1 is a valid sensor number; exports that take no argument are called without
    // it.
    EXPECT_EQ(call(c.command, 1), c.result);
    EXPECT_EQ(line.delivered(), c.delivered);
    EXPECT_EQ(line.unread(), static_cast<int>(c.input.size()) - c.delivered);
    EXPECT_EQ(line.calls(fakeWaitEvent), 0) << "no wait while bytes are waiting";
}

const Bytes header{0x55, 0xFF};

// A search makes at most 257 passes; each reads one byte, and a second if the first is 0x55. That
// gives 257 bytes of plain noise or 514 of pairs. A doubled 0x55 is used up as a pair, so the 0xFF
// after it starts a new pass and the header is found in the next one, after 5 bytes. The
// acknowledge may be at most the 11th byte after the header: 2 + 10 + 1 = 13.
INSTANTIATE_TEST_SUITE_P(
    Counted, Bounds,
    ::testing::Values(
        BoundCase{"pairs514", "motorOn", joined({repeated({0x55, 0x00}, 257), header}), -109, 514},
        BoundCase{"plain257", "ping", joined({repeated({0x12}, 257), header, {0xAA}}), -109, 257},
        BoundCase{"headerInPass257", "ping", joined({repeated({0x12}, 256), header, {0xAA}}), 1, 259},
        BoundCase{"headerInLastPairPass", "motorOn", joined({repeated({0x55, 0x00}, 256), header}), 1, 514},
        BoundCase{"doubledStartHidesHeader", "motorOn", {0x55, 0x55, 0xFF, 0x55, 0xFF, 0x00}, 1, 5},
        BoundCase{"tenBeforeAcknowledge", "ping", joined({header, repeated({0x00}, 10), {0xAA}}), 1, 13},
        BoundCase{"elevenBeforeAcknowledge", "ping", joined({header, repeated({0x00}, 11), {0xAA}}), -111, 13},
        BoundCase{"valueReadsTwo", "sensor", {0x55, 0xFF, 0x03, 0xFF, 0x55}, 1023, 4},
        BoundCase{"valueBytesAreJustBytes", "sensorMax", {0x55, 0xFF, 0x55, 0xFF, 0xAA}, 0x55FF, 4},
        BoundCase{"valueIsUnsigned", "sensorMin", {0x55, 0xFF, 0xFF, 0xFF}, 65535, 4},
        BoundCase{"headerOnlyLeavesTheRest", "talk2Motor", {0x55, 0xFF, 0xAA}, 1, 2}),
    [](const auto& info) { return std::string(info.param.label); });

// The limit of four waits applies to each byte, not to the call: the first byte takes four waits
// and the second takes one, and all five are allowed.
TEST_F(FakePort, EventsWithoutAByteAreRetriedOnlyUntilTheFourthWait) {
    connect();
    for (int wait = 1; wait <= 3; ++wait) line.eventWithoutByte(wait);
    line.send({0x55, 0xFF}, true);
    EXPECT_EQ(call("motorOn"), 1);
    EXPECT_EQ(line.calls(fakeWaitEvent), 5) << "three empty events, then one wait per byte";
}

}  // namespace
