// SPDX-License-Identifier: MIT
// ZarboLink.dll end to end, built once per bitness: a Windows host of the
// same bitness loads the DLL under Wine and talks through COM1 to the
// simulated board on a pseudo-terminal.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "../hostile/boardContract.h"
#include "SimulatedBoard.h"
#include "WineHost.h"

using namespace std::chrono_literals;
using simboard::Bytes;

namespace {

struct Expected {
    std::string step;
    std::string result;
};

std::vector<std::string> stepsOf(const std::vector<Expected>& table) {
    std::vector<std::string> steps;
    for (const Expected& row : table) steps.push_back(row.step);
    return steps;
}

void expectResults(const std::vector<wine::Call>& calls, const std::vector<Expected>& table) {
    ASSERT_EQ(calls.size(), table.size());
    for (size_t i = 0; i < table.size(); ++i) EXPECT_EQ(calls[i].result, table[i].result) << "step " << table[i].step;
}

// Processes other than this one that have the device open.
std::vector<pid_t> holdersOf(const std::string& device) {
    std::vector<pid_t> holders;
    DIR* processes = opendir("/proc");
    while (dirent* process = readdir(processes)) {
        const std::string pid = process->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(getpid())) continue;
        const std::string fds = "/proc/" + pid + "/fd";
        DIR* descriptors = opendir(fds.c_str());
        if (descriptors == nullptr) continue;
        bool holds = false;
        while (dirent* fd = readdir(descriptors)) {
            char target[256];
            const ssize_t n = readlink((fds + "/" + fd->d_name).c_str(), target, sizeof target - 1);
            holds = holds || (n > 0 && std::string(target, static_cast<size_t>(n)) == device);
        }
        closedir(descriptors);
        if (holds) holders.push_back(std::stoi(pid));
    }
    closedir(processes);
    return holders;
}

// User and system CPU time a process has used, in milliseconds.
double cpuMillisecondsOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // Fields after the command name, which is in parentheses: utime and stime are the 12th and 13th.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i)
        if (i >= 12) ticks += std::stod(field);
    return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A silent board fails the exchange after one wait of about 100 ms; Wine
// adds its own scheduling, so the bounds are generous.
void expectOneWait(const wine::Call& call) {
    EXPECT_EQ(call.result, "-107") << call.step;
    EXPECT_GE(call.milliseconds, 90) << call.step;
    EXPECT_LE(call.milliseconds, 350) << call.step;
}

}  // namespace

class WineDll : public ::testing::Test {
protected:
    // Creating a prefix takes seconds: one serves the whole suite.
    static void SetUpTestSuite() { prefix = std::make_unique<wine::Prefix>(); }
    static void TearDownTestSuite() { prefix.reset(); }

    void SetUp() override {
        ASSERT_NE(prefix, nullptr);
        board.link(prefix->boardLink());
    }

    // Every run is a new host process: Wine 8 may spin in LoadLibrary when a
    // process loads the DLL again after its serial waits have ended.
    std::vector<wine::Call> run(const std::vector<std::string>& steps, const std::function<void(int)>& atWait = {}) {
        return prefix->runHost(WINDOWS_HOST, WINDOWS_LIBRARY, steps, atWait);
    }

    inline static std::unique_ptr<wine::Prefix> prefix;
    simboard::SimulatedBoard board{[](const simboard::Frame& frame) { return simboard::properReply(frame, 0x1234); }};
};

TEST_F(WineDll, ExportsThatNeedNoBoardAnswerWithoutWritingAnything) {
    const std::vector<Expected> table = {
        {"version", "1"},
        {"doAdd:2:3", "5"},
        {"doAdd:-7:3", "-4"},
        {"doAdd:2147483647:1", "-2147483648"},
        {"doAdd:-2147483648:-1", "2147483647"},
        {"ping", "-104"},
        {"sensor:0", "-210"},
        {"sensor:9", "-210"},
        {"sensorMin:-3", "-210"},
        {"setMotorPower:8", "-115"},
        {"setMotorPower:-1", "-115"},
        {"close", "0"},
        {"close", "0"},
        {"#18", "1"},
        {"#3:2:3", "5"},
        // Exactly these names: no other spelling, no entry point, no ordinal 20.
        {"Ping", "missing"},
        {"DllMain", "missing"},
        {"#20", "missing"},
    };
    expectResults(run(stepsOf(table)), table);
    EXPECT_TRUE(board.received().empty());
}

TEST_F(WineDll, EachCommandWritesItsFrameAndReadsItsReply) {
    struct Exchange {
        std::string step;
        Bytes frame;
        std::string result;
    };
    const std::vector<Exchange> exchanges = {
        {"ping", {0x54, 0xFE, 0x00}, "1"},
        {"beep", {0x54, 0xFE, 0xC4, 0x00}, "1"},
        {"ledOn", {0x54, 0xFE, 0xC0, 0x00}, "1"},
        {"ledOff", {0x54, 0xFE, 0xC1, 0x00}, "1"},
        {"sensor:1", {0x54, 0xFE, 0x20}, "4660"},
        {"sensorMax:4", {0x54, 0xFE, 0x2D}, "4660"},
        {"sensorMin:8", {0x54, 0xFE, 0x3E}, "4660"},
        {"motorOn", {0x54, 0xFE, 0x40}, "1"},
        {"motorOff", {0x54, 0xFE, 0x44}, "1"},
        {"motorRd", {0x54, 0xFE, 0x48}, "1"},
        {"motorThisway", {0x54, 0xFE, 0x4C}, "1"},
        {"motorThatway", {0x54, 0xFE, 0x50}, "1"},
        {"motorCoast", {0x54, 0xFE, 0x54}, "1"},
        {"setMotorPower:7", {0x54, 0xFE, 0x7C}, "1"},
        {"talk2Motor:0x1AB", {0x54, 0xFE, 0x80, 0xAB}, "1"},
        // Resolved by ordinal: ping, sensor, talk2Motor.
        {"#12", {0x54, 0xFE, 0x00}, "1"},
        {"#13:2", {0x54, 0xFE, 0x24}, "4660"},
        {"#17:5", {0x54, 0xFE, 0x80, 0x05}, "1"},
    };
    std::vector<Expected> table = {{"connect:1", "1"}};
    Bytes wire;
    for (const Exchange& exchange : exchanges) {
        table.push_back({exchange.step, exchange.result});
        wire.insert(wire.end(), exchange.frame.begin(), exchange.frame.end());
    }
    table.push_back({"#19", "0"});
    expectResults(run(stepsOf(table)), table);
    EXPECT_EQ(board.received(), wire);
}

// The table the Linux backend's soak and vanishing tests judge by: every
// board command in it writes its frame and succeeds through the Windows one.
TEST_F(WineDll, EveryBoardCommandOfTheSharedContractWritesItsFrameAndSucceeds) {
    constexpr int32_t argument = 3;  // in range for every command that takes one
    std::vector<std::string> steps = {"connect:1"};
    std::vector<const contract::Export*> commands;
    Bytes wire;
    for (const contract::Export& command : contract::exports()) {
        if (!contract::isBoardCommand(command)) continue;
        steps.push_back(command.arity == 0 ? command.name : command.name + (":" + std::to_string(argument)));
        const Bytes frame = command.frame(argument);
        wire.insert(wire.end(), frame.begin(), frame.end());
        commands.push_back(&command);
    }
    const auto calls = run(steps);
    ASSERT_EQ(calls.size(), steps.size());
    EXPECT_EQ(calls[0].result, "1");
    for (size_t i = 0; i < commands.size(); ++i) {
        const int32_t result = std::stoi(calls[i + 1].result);
        EXPECT_TRUE(result >= 0 && contract::allowed(*commands[i], result)) << steps[i + 1] << ": " << result;
    }
    EXPECT_EQ(board.received(), wire);
}

TEST_F(WineDll, EveryByteValueCrossesTheLineUnchanged) {
    // Line-control bytes: CR, LF, XON, XOFF, interrupt, suspend, quit, NUL, 0xFF.
    const std::vector<std::pair<uint8_t, uint8_t>> values = {{0x0D, 0x0A}, {0x11, 0x13}, {0x03, 0x1A},
                                                             {0x1C, 0x00}, {0xFF, 0x7F}, {0xFF, 0xFF}};
    const std::vector<uint8_t> parameters = {0x0D, 0x0A, 0x11, 0x13, 0x03, 0x00, 0xFF};
    std::vector<simboard::Reply> replies;
    std::vector<Expected> table = {{"connect:1", "1"}};
    Bytes wire;
    for (const auto& [high, low] : values) {
        replies.push_back(simboard::reply({0x55, 0xFF, high, low}));
        table.push_back({"sensor:1", std::to_string(high * 256 + low)});
        wire.insert(wire.end(), {0x54, 0xFE, 0x20});
    }
    for (uint8_t parameter : parameters) {
        replies.push_back(simboard::reply({0x55, 0xFF}));
        table.push_back({"talk2Motor:" + std::to_string(parameter), "1"});
        wire.insert(wire.end(), {0x54, 0xFE, 0x80, parameter});
    }
    board.setResponder(simboard::scripted(replies));
    expectResults(run(stepsOf(table)), table);
    EXPECT_EQ(board.received(), wire);
}

TEST_F(WineDll, ConnectLeavesTheLineRawAt9600WithoutFlowControl) {
    termios settings{};
    bool read = false;
    run({"connect:1", "wait", "close"}, [&](int) {
        const int device = open(board.slavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        read = device >= 0 && tcgetattr(device, &settings) == 0;
        if (device >= 0) ::close(device);
    });
    ASSERT_TRUE(read);
    EXPECT_EQ(cfgetospeed(&settings), B9600);
    EXPECT_EQ(cfgetispeed(&settings), B9600);
    EXPECT_EQ(settings.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), static_cast<tcflag_t>(CS8));
    EXPECT_EQ(settings.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | INPCK), 0u);
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(settings.c_oflag & OPOST, 0u);
}

TEST_F(WineDll, SilentBoardFailsEachCommandAfterOneWaitAndRecovers) {
    auto frames = std::make_shared<int>(0);
    board.setResponder([frames](const simboard::Frame& frame) {
        return ++*frames <= 4 ? simboard::silence() : simboard::properReply(frame, 7);
    });
    const auto calls = run({"connect:1", "ping", "sensor:1", "motorOn", "ledOn", "ping", "sensor:1"});
    ASSERT_EQ(calls.size(), 7u);
    for (size_t i = 1; i <= 4; ++i) expectOneWait(calls[i]);
    EXPECT_EQ(calls[5].result, "1");
    EXPECT_EQ(calls[6].result, "7");
}

TEST_F(WineDll, RepliesAreTakenWhenTheyArriveAndLateOnesStayQueued) {
    const Bytes acknowledged = {0x55, 0xFF, 0xAA};
    board.setResponder(simboard::scripted({simboard::reply(acknowledged, 50ms), simboard::reply(acknowledged, 150ms),
                                           simboard::reply(acknowledged), simboard::reply(acknowledged)}));
    const auto calls = run({"connect:1", "ping", "ping", "ping", "ping"});
    ASSERT_EQ(calls.size(), 5u);
    // Within one wait: the byte ends it, not the 100 ms limit.
    EXPECT_EQ(calls[1].result, "1");
    EXPECT_GE(calls[1].milliseconds, 40);
    EXPECT_LT(calls[1].milliseconds, 95);
    // Too late for its own exchange, so the next one takes it, and so on.
    expectOneWait(calls[2]);
    EXPECT_EQ(calls[3].result, "1");
    EXPECT_EQ(calls[4].result, "1");
}

TEST_F(WineDll, ConnectOpensOnlyAFreeExistingPortAndExchangesNothing) {
    const std::vector<Expected> table = {
        {"connect:2", "-101"},   // mapped to a path that does not exist
        {"connect:0", "-101"},   // "COM0", though the prefix maps it to the board
        {"connect:10", "-101"},  // "COM:"
        {"connect:-1", "-101"},  // "COM/"
        {"connect:1", "1"},     {"connect:1", "-101"}, {"connect:2", "-101"}, {"ping", "1"}, {"close", "0"},
        {"close", "0"},         {"ping", "-104"},      {"connect:257", "1"},  // 48 + 257 wraps to "COM1"
        {"ping", "1"},          {"close", "0"},        {"connect:1", "1"},
    };
    expectResults(run(stepsOf(table)), table);
    EXPECT_EQ(board.received(), (Bytes{0x54, 0xFE, 0x00, 0x54, 0xFE, 0x00}));
}

TEST_F(WineDll, UnloadingClosesAnOpenPort) {
    const std::string device = board.slavePath();
    std::vector<size_t> holders;
    const auto calls = run({"wait", "connect:1", "ping", "wait", "unload", "wait"},
                           [&](int) { holders.push_back(holdersOf(device).size()); });
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[2].result, "1");
    // Loaded: nothing open. Connected: Wine holds the device. Unloaded: nobody does.
    ASSERT_EQ(holders.size(), 3u);
    EXPECT_EQ(holders[0], 0u);
    EXPECT_GT(holders[1], 0u);
    EXPECT_EQ(holders[2], 0u);

    const std::vector<Expected> reopened = {{"connect:1", "1"}, {"ping", "1"}};
    expectResults(run(stepsOf(reopened)), reopened);
}

TEST_F(WineDll, ABoardThatHangsUpEndsTheExchangeWithAFailure) {
    board.setResponder(simboard::scripted({simboard::hangUp()}));
    const auto calls = run({"connect:1", "ping", "ping", "close"});
    ASSERT_EQ(calls.size(), 4u);
    // The wait or the read fails; neither may spin or wait forever.
    EXPECT_TRUE(calls[1].result == "-107" || calls[1].result == "-108") << calls[1].result;
    EXPECT_LT(calls[1].milliseconds, 400);
    EXPECT_EQ(calls[2].result.front(), '-');
    EXPECT_EQ(calls[3].result, "0");
}

TEST_F(WineDll, SilentWaitsBlockInsteadOfSpinning) {
    // Wine ends a WaitCommEvent on a pty at once with no event; re-issuing
    // it straight away would spin through the whole 100 ms.
    board.setResponder([](const simboard::Frame&) { return simboard::silence(); });
    constexpr int pings = 20;
    std::vector<std::string> steps = {"connect:1", "wait"};
    for (int i = 0; i < pings; ++i) steps.push_back("ping");
    steps.push_back("wait");
    std::vector<double> cpu;
    const auto calls = run(steps, [&](int) {
        double sum = 0;
        for (pid_t holder : holdersOf(board.slavePath())) sum += cpuMillisecondsOf(holder);
        cpu.push_back(sum);
    });
    ASSERT_EQ(calls.size(), steps.size());
    for (int i = 0; i < pings; ++i) expectOneWait(calls[2 + i]);
    ASSERT_EQ(cpu.size(), 2u);
    const double perPing = (cpu[1] - cpu[0]) / pings;
    RecordProperty("cpuMillisecondsPerSilentPing", std::to_string(perPing));
    std::printf("CPU per silent ping under Wine: %.2f ms\n", perPing);
    EXPECT_LT(perPing, 10.0);
}

TEST_F(WineDll, WriteToALineThatStoppedDrainingFailsAtItsDeadline) {
    int slave = -1;
    std::promise<void> restart;
    std::thread rescue;
    const auto calls = run({"connect:1", "wait", "ping", "wait", "ping", "close"}, [&](int wait) {
        if (wait == 0) {
            slave = open(board.slavePath().c_str(), O_RDWR | O_NOCTTY);
            tcflow(slave, TCOOFF);
            // Restarts the line if the write does not give up by itself.
            rescue = std::thread([slave, lineRestarted = restart.get_future()] {
                if (lineRestarted.wait_for(std::chrono::seconds(6)) == std::future_status::timeout)
                    tcflow(slave, TCOON);
            });
        } else {
            restart.set_value();
            rescue.join();
            tcflow(slave, TCOON);
        }
    });
    if (rescue.joinable()) rescue.join();
    if (slave >= 0) ::close(slave);
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[2].result, "-104");
    EXPECT_GE(calls[2].milliseconds, 900);
    EXPECT_LE(calls[2].milliseconds, 3000);
    EXPECT_EQ(calls[4].result, "1");
    // The abandoned frame is gone: the board hears only the next one.
    EXPECT_EQ(board.received(), (Bytes{0x54, 0xFE, 0x00}));
}
