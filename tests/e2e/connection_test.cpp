// SPDX-License-Identifier: MIT
// connect and close against real pseudo-terminals: transitions, line
// settings, exclusive use, descriptors and the lifetime of the loaded library.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "BoardFixture.h"
#include "descriptors.h"

using simboard::reply;
using simboard::silence;

namespace {

// The bytes that the board must receive from one ping(); its length is the 3 given to
// receivedAfter().
const Bytes pingFrame = {0x54, 0xFE, 0x00};
// The board's answer on which ping() returns 1.
const Bytes acknowledged = {0x55, 0xFF, 0xAA};

int descriptorOf(const std::string& device) {
    // Gives the first descriptor that leads to device, or -1 if there is none.
    for (const auto& [descriptor, target] : openDescriptors())
        if (target == device) return descriptor;
    return -1;
}

// The descriptor of `device` that `before` lacks, or -1: the one connect
// added, since the board holds a descriptor of the slave too.
int descriptorAdded(const std::map<int, std::string>& before, const std::string& device) {
    for (const auto& [descriptor, target] : openDescriptors())
        if (before.count(descriptor) == 0 && target == device) return descriptor;
    return -1;
}

// connect() from a separate process, as a second host would do it.
int32_t connectFromAnotherProcess(int portNumber) {
    const pid_t child = fork();
    if (child == 0) {
        // The port travels as text, and exec gives the contender a fresh process without the
        // library state copied by fork.
        execl(CONTENDER, CONTENDER, LIBRARY_UNDER_TEST, std::to_string(portNumber).c_str(), nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Marks a contender ended by a signal; an exit status, at most 255, cannot give this value.
    if (!WIFEXITED(status)) return -999;
    // An exit status cannot be negative, so the contender's code is turned back here: 0 becomes 1,
    // as connect() reports success, and 101 becomes -101.
    return WEXITSTATUS(status) == 0 ? 1 : -WEXITSTATUS(status);
}

class ConnectionTest : public BoardFixture {};

TEST_F(ConnectionTest, CloseWithoutOpenPortReturnsZeroAndDoesNothing) {
    EXPECT_EQ(library->close(), 0);
    EXPECT_EQ(library->close(), 0);
    // The two calls of close() must not have left anything that stops a later connect().
    EXPECT_EQ(library->connect(1), 1);
}

// Applies change to the line settings of the board's device, as another
// program on it would.
template <typename Change>
void changeLine(const simboard::SimulatedBoard& board, Change change) {
    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal.
    const int device = open(board.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(device, 0);
    termios line{};
    ASSERT_EQ(tcgetattr(device, &line), 0);
    change(line);
    // TCSANOW applies the change at once and keeps waiting input, which TCSAFLUSH would throw
    // away.
    ASSERT_EQ(tcsetattr(device, TCSANOW, &line), 0);
    ::close(device);
}

TEST_F(ConnectionTest, ConnectSendsReadsAndPurgesNothing) {
    // A raw line, so the waiting bytes are not echoed.
    changeLine(board, [](termios& line) { cfmakeraw(&line); });
    // The answer is sent before the port is opened, and no script is set. ping() can thus succeed
    // only with these bytes, which it would miss if connect() had read or purged them.
    board.send(acknowledged);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(library->connect(1), 1);
    EXPECT_EQ(library->ping(), 1);
    // One ping frame and nothing before it shows that connect() itself wrote nothing.
    EXPECT_EQ(receivedAfter(3), pingFrame);
}

TEST_F(ConnectionTest, ConnectLeavesTheLineRawAt9600EightNoneOneWithoutFlowControl) {
    ASSERT_EQ(library->connect(1), 1);
    termios line{};
    ASSERT_TRUE(board.slaveSettings(line));
    EXPECT_EQ(cfgetispeed(&line), B9600);
    EXPECT_EQ(cfgetospeed(&line), B9600);
    // The mask also covers the bits that must be off: parity, second stop bit and hardware flow
    // control.
    EXPECT_EQ(line.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS | CLOCAL | CREAD), CS8 | CLOCAL | CREAD);
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | INPCK | BRKINT | PARMRK), 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
    EXPECT_EQ(line.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    // With VMIN and VTIME both 0, a read returns at once with whatever has arrived, even if that
    // is nothing.
    EXPECT_EQ(line.c_cc[VMIN], 0);
    EXPECT_EQ(line.c_cc[VTIME], 0);
}

TEST_F(ConnectionTest, CloseGivesBackTheLineSettingsFoundAtOpen) {
    // As a terminal program would leave it: 19200 baud, 7E2, canonical, echo.
    changeLine(board, [](termios& line) {
        cfsetispeed(&line, B19200);
        cfsetospeed(&line, B19200);
        // The size is a field of two bits, not a flag, so it is cleared first: CS7 (octal 40) set
        // over CS8 (octal 60) would still read as CS8.
        line.c_cflag = (line.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB | CRTSCTS;
        line.c_iflag |= ICRNL | IXON;
        line.c_lflag |= ICANON | ECHO | ISIG;
        line.c_cc[VMIN] = 1;
    });
    termios found{};
    // Reads the settings back, because a driver need not accept each bit it was asked for. The
    // comparison below is with what the line really had.
    ASSERT_TRUE(board.slaveSettings(found));
    // The second round shows that the settings are saved anew at each open and that the first
    // session left none of its own behind.
    for (int session = 0; session < 2; ++session) {
        ASSERT_EQ(library->connect(1), 1);
        termios during{};
        ASSERT_TRUE(board.slaveSettings(during));
        // Without this check the test would also pass if connect() changed nothing.
        EXPECT_EQ(cfgetospeed(&during), B9600);
        EXPECT_EQ(library->close(), 0);
        termios after{};
        ASSERT_TRUE(board.slaveSettings(after));
        EXPECT_EQ(cfgetispeed(&after), cfgetispeed(&found));
        EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&found));
        EXPECT_EQ(after.c_cflag, found.c_cflag);
        EXPECT_EQ(after.c_iflag, found.c_iflag);
        EXPECT_EQ(after.c_oflag, found.c_oflag);
        EXPECT_EQ(after.c_lflag, found.c_lflag);
        EXPECT_EQ(std::memcmp(after.c_cc, found.c_cc, sizeof found.c_cc), 0);
    }
}

TEST_F(ConnectionTest, SecondConnectIsRefusedAndTheFirstStaysUsable) {
    simboard::SimulatedBoard second;
    // Port 2 gets a working device, so its refusal can only come from the port that is already
    // open.
    linkInScratchFolder(second, devicePath(2));
    script({reply(acknowledged)});
    ASSERT_EQ(library->connect(1), 1);
    EXPECT_EQ(library->connect(1), -101);
    EXPECT_EQ(library->connect(2), -101);
    EXPECT_EQ(library->ping(), 1);
    EXPECT_TRUE(second.received().empty());
}

TEST_F(ConnectionTest, NamesWithoutADeviceFailWithOpenCodeAndLeaveThePortClosed) {
    const std::string notATerminal = devicePath(6);
    std::ofstream(notATerminal) << "plain file";
    unlink(devicePath(5).c_str());
    // Where "COM:" would land if it passed for a tenth port.
    simboard::SimulatedBoard atNine;
    linkInScratchFolder(atNine, devicePath(10));
    struct Case {
        int32_t port;
        const char* why;
    };
    // The names follow from adding the number to the character '0', which is 48: 10 gives 58, a
    // colon, and -1 gives 47, a slash.
    for (const Case& c : {Case{5, "no such device"}, Case{6, "not a terminal"}, Case{0, "COM0"},
                          Case{10, "COM: names nothing"}, Case{-1, "COM/ names nothing"}}) {
        EXPECT_EQ(library->connect(c.port), -101) << c.why;
        // -104 is the code for a command without an open port, so the failed connect() has left
        // none open.
        EXPECT_EQ(library->ping(), -104) << c.why;
    }
    unlink(notATerminal.c_str());
    EXPECT_TRUE(atNine.received().empty());
    EXPECT_EQ(library->connect(1), 1);
}

TEST_F(ConnectionTest, PortNumberIsTakenModulo256) {
    script({reply(acknowledged)});
    // 257 leaves 1 when divided by 256, so this opens port 1.
    ASSERT_EQ(library->connect(257), 1);
    EXPECT_EQ(library->ping(), 1);
}

TEST_F(ConnectionTest, CloseThenConnectAgainWorks) {
    // One answer for each ping() that finds an open port; the one made in between fails before it
    // reaches the board.
    script({reply(acknowledged), reply(acknowledged)});
    ASSERT_EQ(library->connect(1), 1);
    EXPECT_EQ(library->ping(), 1);
    EXPECT_EQ(library->close(), 0);
    EXPECT_EQ(library->ping(), -104);
    ASSERT_EQ(library->connect(1), 1);
    EXPECT_EQ(library->ping(), 1);
}

TEST_F(ConnectionTest, AnotherProcessCannotOpenAPortInUse) {
    ASSERT_EQ(library->connect(1), 1);
    EXPECT_EQ(connectFromAnotherProcess(1), -101);
    library->close();
    // The same call succeeds after close(), which shows that the refusal came from the open port
    // and not from the contender's surroundings.
    EXPECT_EQ(connectFromAnotherProcess(1), 1);
}

TEST_F(ConnectionTest, PortHeldExclusivelyByAnotherProgramIsRefusedAndItsHoldKept) {
    // Many serial programs take TIOCEXCL without flock; root passes that
    // guard, so connect must look for it itself.
    const int other = open(board.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(ioctl(other, TIOCEXCL), 0);
    EXPECT_EQ(library->connect(1), -101);
    // After a refused connect(), close() has no port of its own to close and must leave the other
    // program's mark in place.
    library->close();
    int exclusive = 0;
    // TIOCGEXCL reads the mark without changing it.
    ASSERT_EQ(ioctl(other, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    // The mark belongs to the terminal and not to the descriptor. The board keeps the terminal
    // open, so closing other would not clear it, and the connect() below would be refused.
    ioctl(other, TIOCNXCL);
    ::close(other);
    EXPECT_EQ(library->connect(1), 1);
}

TEST_F(ConnectionTest, UnprivilegedProcessCannotOpenAPortInUse) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a process as nobody";
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
    chmod(board.slavePath().c_str(), 0666);
    // nobody runs copies of the contender and the library and reaches the board
    // through its own assignment, all in a folder under /tmp: a build under
    // root's own folder is closed to nobody.
    char scratch[] = "/tmp/zarbolink-nobody-XXXXXX";
    ASSERT_NE(mkdtemp(scratch), nullptr);
    struct Removed {
        std::filesystem::path folder;
        ~Removed() { std::filesystem::remove_all(folder); }
    } copies{scratch};
    std::filesystem::permissions(copies.folder, std::filesystem::perms(0755));
    const std::string contender = copies.folder / "contender", lib = copies.folder / "libZarboLink.so";
    const std::string config = copies.folder / "config";
    std::filesystem::copy_file(CONTENDER, contender);
    std::filesystem::copy_file(LIBRARY_UNDER_TEST, lib);
    std::filesystem::create_directories(config + "/zarbolink");
    std::filesystem::create_symlink(board.slavePath(), config + "/zarbolink/COM1");
    auto connectAsNobody = [&] {
        const pid_t child = fork();
        if (child == 0) {
            setenv("XDG_CONFIG_HOME", config.c_str(), 1);
            execl("/usr/bin/setpriv", "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                  contender.c_str(), lib.c_str(), "1", nullptr);
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    ASSERT_EQ(connectAsNobody(), 0) << "nobody could not connect to the free port";
    ASSERT_EQ(library->connect(1), 1);
    EXPECT_EQ(connectAsNobody(), 101);
    library->close();
    EXPECT_EQ(connectAsNobody(), 0);
}

TEST_F(ConnectionTest, ForkedChildDropsThePortAndLeavesItToTheParent) {
    script({reply(acknowledged)});
    ASSERT_EQ(library->connect(1), 1);
    // One pipe brings the child's result back; the other keeps the child alive until the parent
    // has finished its checks.
    int toParent[2], toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    const pid_t child = fork();
    if (child == 0) {
        // The child reports what its ping gives, then lives on until told.
        const int32_t result = library->ping();
        (void)!write(toParent[1], &result, sizeof result);
        char done;
        (void)!read(toChild[0], &done, 1);
        // Ends by exec: a memory checker would report the board's thread,
        // which a forked child does not have, as leaked at its exit.
        execl("/bin/true", "true", nullptr);
        _exit(0);
    }
    int32_t childPing = 0;
    // Blocks until the child has called ping(), so the parent does not close the port before that.
    ASSERT_EQ(read(toParent[0], &childPing, sizeof childPing), static_cast<ssize_t>(sizeof childPing));
    EXPECT_EQ(childPing, -104);
    // While the child lives, the parent can give the port up and take it again.
    EXPECT_EQ(library->close(), 0);
    // A copy of the descriptor kept by the child would hold the open file, and a flock lock on it,
    // beyond the parent's close().
    EXPECT_EQ(library->connect(1), 1);
    EXPECT_EQ(library->ping(), 1);
    EXPECT_EQ(receivedAfter(3), pingFrame);
    (void)!write(toChild[1], "x", 1);
    // The child ends after the byte written above; waiting for it before that would never return.
    waitpid(child, nullptr, 0);
    for (int end : {toParent[0], toParent[1], toChild[0], toChild[1]}) ::close(end);
}

TEST_F(ConnectionTest, ForkedChildsCallsNeverReachAFileAtThePortsOldNumber) {
    const auto before = openDescriptors();
    ASSERT_EQ(library->connect(1), 1);
    const int portDescriptor = descriptorAdded(before, board.slavePath());
    ASSERT_GE(portDescriptor, 0);
    int toParent[2], other[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(other), 0);
    const pid_t child = fork();
    if (child == 0) {
        // The port's number, free in the child, soon names another file there.
        if (dup2(other[1], portDescriptor) != portDescriptor) _exit(1);
        const int32_t results[] = {library->ping(), library->motorOn()};
        (void)!write(toParent[1], results, sizeof results);
        // Ends by exec, as the children above do.
        execl("/bin/true", "true", nullptr);
        _exit(0);
    }
    ::close(other[1]);
    int32_t results[2] = {};
    ASSERT_EQ(read(toParent[0], results, sizeof results), static_cast<ssize_t>(sizeof results));
    EXPECT_EQ(results[0], -104);
    EXPECT_EQ(results[1], -104);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    char reached[8];
    EXPECT_EQ(read(other[0], reached, sizeof reached), 0) << "the child's calls reached the other file";
    for (int end : {toParent[0], toParent[1], other[0]}) ::close(end);
}

TEST_F(ConnectionTest, ChildForkedAfterCloseLeavesItsDescriptorsAlone) {
    const auto before = openDescriptors();
    ASSERT_EQ(library->connect(1), 1);
    const int portDescriptor = descriptorAdded(before, board.slavePath());
    ASSERT_GE(portDescriptor, 0);
    EXPECT_EQ(library->close(), 0);
    // The port's old number now holds another file, as it soon would in any host.
    const int other = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(dup2(other, portDescriptor), portDescriptor);
    const pid_t child = fork();
    if (child == 0) {
        // Ends by exec, as the child above does: a memory checker would report
        // the board's thread, which a forked child does not have, as leaked.
        const bool untouched = fcntl(portDescriptor, F_GETFD) != -1;
        execl(untouched ? "/bin/true" : "/bin/false", untouched ? "true" : "false", nullptr);
        _exit(untouched ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    ::close(portDescriptor);
    ::close(other);
}

TEST_F(ConnectionTest, PortDescriptorIsCloseOnExec) {
    const auto before = openDescriptors();
    ASSERT_EQ(library->connect(1), 1);
    const int descriptor = descriptorAdded(before, board.slavePath());
    ASSERT_GE(descriptor, 0);
    EXPECT_TRUE(fcntl(descriptor, F_GETFD) & FD_CLOEXEC);
}

TEST_F(ConnectionTest, CloseReleasesTheDescriptorWithoutCallingItself) {
    const auto before = openDescriptors();
    ASSERT_EQ(library->connect(1), 1);
    EXPECT_GE(descriptorOf(board.slavePath()), 0);
    EXPECT_EQ(library->close(), 0);
    // The library exports a close of its own. If its inner call reached that one instead of the
    // system's, the port's descriptor would remain in this list.
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(ConnectionTest, UnloadingClosesAnOpenPort) {
    const auto before = openDescriptors();
    ASSERT_EQ(library->connect(1), 1);
    // Unloads with the port still open and without close(), so the library itself has to release
    // it.
    library->unload();
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(connectFromAnotherProcess(1), 1);
    // Gives the fixture a loaded library again in place of the one unloaded above.
    library = std::make_unique<ZarboLinkLibrary>(LIBRARY_UNDER_TEST);
}

TEST_F(ConnectionTest, LoadingAndUnloadingAloneOpensNothing) {
    // While the fixture's copy is loaded, dlopen would only count another reference, and the loop
    // below would neither load nor unload anything.
    library->unload();
    const auto before = openDescriptors();
    for (int i = 0; i < 3; ++i) ZarboLinkLibrary loadedOnce(LIBRARY_UNDER_TEST);
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_TRUE(board.received().empty());
    library = std::make_unique<ZarboLinkLibrary>(LIBRARY_UNDER_TEST);
}

TEST_F(ConnectionTest, GlobalLoadDoesNotCaptureOtherLibrariesClose) {
    library->unload();
    // RTLD_GLOBAL offers the exports, close among them, to libraries loaded later, so the closer
    // must be loaded after this line.
    ZarboLinkLibrary global(LIBRARY_UNDER_TEST, RTLD_NOW | RTLD_GLOBAL);
    void* closer = dlopen(CLOSER_LIBRARY, RTLD_NOW);
    ASSERT_NE(closer, nullptr) << dlerror();
    auto closeThroughLibc = reinterpret_cast<int (*)(int)>(dlsym(closer, "closeThroughLibc"));
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // The result alone proves little, since the library's own close() returns 0 as well. The check
    // of the descriptor below decides.
    EXPECT_EQ(closeThroughLibc(ends[0]), 0);
    EXPECT_EQ(fcntl(ends[0], F_GETFD), -1);  // really closed, not swallowed by our export
    ::close(ends[1]);
    dlclose(closer);
    global.unload();
    library = std::make_unique<ZarboLinkLibrary>(LIBRARY_UNDER_TEST);
}

// Exports that need no board, and the range checks that come before any I/O.
TEST_F(ConnectionTest, ExportsWithoutExchangeAndArgumentChecks) {
    EXPECT_EQ(library->version(), 1);
    struct Sum {
        int32_t first, second, sum;
    };
    // The sum wraps around at 32 bits: 2147483647 + 1 gives -2147483648. That value is written as
    // -2147483647 - 1, because 2147483648 does not fit an int.
    for (const Sum& s :
         {Sum{2, 3, 5}, Sum{-7, 3, -4}, Sum{2147483647, 1, -2147483647 - 1}, Sum{-2147483647 - 1, -1, 2147483647}})
        EXPECT_EQ(library->doAdd(s.first, s.second), s.sum);

    auto checkRejections = [&] {
        // 0 and 9 lie just outside the sensors 1 to 8, as -1 and 8 lie just outside the motor
        // powers 0 to 7.
        for (int32_t number : {0, 9, -1, -3}) {
            EXPECT_EQ(library->sensor(number), -210);
            EXPECT_EQ(library->sensorMax(number), -210);
            EXPECT_EQ(library->sensorMin(number), -210);
        }
        EXPECT_EQ(library->setMotorPower(-1), -115);
        EXPECT_EQ(library->setMotorPower(8), -115);
    };
    // First without a port: the range codes appear and not -104, so the arguments are checked
    // before the port.
    checkRejections();
    ASSERT_EQ(library->connect(1), 1);
    EXPECT_EQ(library->version(), 1);
    // The only answer is meant for the ping() after the rejected calls.
    script({reply(acknowledged)});
    checkRejections();
    EXPECT_EQ(library->ping(), 1);
    EXPECT_EQ(receivedAfter(3), pingFrame);  // the rejected calls wrote nothing
    library->close();
    EXPECT_EQ(library->version(), 1);
}

TEST_F(ConnectionTest, BoardCommandsWithoutOpenPortFailAtTheWrite) {
    using Call = int32_t (*)(ZarboLinkLibrary&);
    // Lambdas without captures convert to plain function pointers, so calls with and without an
    // argument fit one table. The sensor numbers and the motor power are in range, so no range
    // code can take the place of -104.
    const Call calls[] = {
        [](ZarboLinkLibrary& l) { return l.ping(); },           [](ZarboLinkLibrary& l) { return l.beep(); },
        [](ZarboLinkLibrary& l) { return l.ledOn(); },          [](ZarboLinkLibrary& l) { return l.ledOff(); },
        [](ZarboLinkLibrary& l) { return l.sensor(1); },        [](ZarboLinkLibrary& l) { return l.sensorMax(2); },
        [](ZarboLinkLibrary& l) { return l.sensorMin(3); },     [](ZarboLinkLibrary& l) { return l.talk2Motor(9); },
        [](ZarboLinkLibrary& l) { return l.motorOn(); },        [](ZarboLinkLibrary& l) { return l.motorOff(); },
        [](ZarboLinkLibrary& l) { return l.motorRd(); },        [](ZarboLinkLibrary& l) { return l.motorThisway(); },
        [](ZarboLinkLibrary& l) { return l.motorThatway(); },   [](ZarboLinkLibrary& l) { return l.motorCoast(); },
        [](ZarboLinkLibrary& l) { return l.setMotorPower(3); },
    };
    for (Call call : calls) EXPECT_EQ(call(*library), -104);
    // The second round shows that a port opened and closed again behaves like one that was never
    // opened.
    library->connect(1);
    library->close();
    for (Call call : calls) EXPECT_EQ(call(*library), -104);
    // Covers both rounds and the session between them: no byte reached the board.
    EXPECT_TRUE(board.received().empty());
}

}  // namespace
