// SPDX-License-Identifier: MIT
// Which device "COMd" opens: the user's assigned name, else the system's,
// else the prefix's device; the first name that exists in any form is the
// only candidate. And the UUCP lock files that make a device in use.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SimulatedBoard.h"
#include "devicePolicy.h"
#include "policyCases.h"
#include "ZarboLinkLibrary.h"
#include "bytes.h"

namespace fs = std::filesystem;

namespace {

// What a board receives for one ping. The tests compare each board's received bytes with this
// frame or with nothing, so they show which device was reached and that the others got no byte.
const Bytes pingFrame = {0x54, 0xFE, 0x00};
// SetUp deletes this whole tree, so nothing that must survive a test may be kept in it. The next
// two constants are built from it and must stay below it, since globals of one file are
// initialized in order.
const std::string scratch = fs::path(ASSIGNED_DIRECTORY).parent_path();
const std::string userConfig = scratch + "/config";  // XDG_CONFIG_HOME
const std::string home = scratch + "/home";          // HOME

std::string userPath(int number) { return userConfig + "/zarbolink/COM" + std::to_string(number); }
std::string homePath(int number) { return home + "/.config/zarbolink/COM" + std::to_string(number); }
std::string assignedPath(int number) { return ASSIGNED_DIRECTORY "/COM" + std::to_string(number); }
// The prefix's devices count from 0 and the COM numbers from 1: COM3 is the prefix followed by 2.
std::string prefixPath(int number) { return DEVICE_PREFIX + std::to_string(number - 1); }

// connect(port) from a second process, run as `program`; 1 or its negative result.
int32_t connectFromAnotherProcess(int port, const char* program = CONTENDER) {
    // A separate program loads its own copy of the library, so its connect meets this process's
    // port and locks as a stranger's would.
    const pid_t child = fork();
    if (child == 0) {
        execl(program, program, LIBRARY_UNDER_TEST, std::to_string(port).c_str(), nullptr);
        // Reached only if execl failed. The caller then gets -127, which no test expects, so a
        // missing program is not taken for a refused connect. _exit keeps the child from running
        // the test program's exit handlers.
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The exit status carries the result without its sign: 0 becomes 1, and 101 becomes -101.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : -WEXITSTATUS(status);
}

// Gives each test empty name and lock folders, a known environment and a freshly loaded library.
// The three boards stand for the three places a COM name may lead to; a test links those it needs.
class DeviceNames : public ::testing::Test {
protected:
    void SetUp() override {
        // The assigned names, the user's configuration and the home folder all lie under scratch,
        // so the removal has to come before the folders are made.
        fs::remove_all(scratch);
        fs::create_directories(ASSIGNED_DIRECTORY);
        fs::create_directories(userConfig + "/zarbolink");
        fs::create_directories(home + "/.config/zarbolink");
        for (const char* folder : {LOCK_DIRECTORY_VAR, LOCK_DIRECTORY_RUN}) {
            fs::remove_all(folder);
            fs::create_directories(folder);
        }
        // Set again for each test, which undoes what an earlier one did to these two variables.
        // SUDO_UID is not among them: a test that sets it must unset it.
        setenv("XDG_CONFIG_HOME", userConfig.c_str(), 1);
        setenv("HOME", home.c_str(), 1);
        library = std::make_unique<ZarboLinkLibrary>(LIBRARY_UNDER_TEST);
    }
    void TearDown() override {
        // A failed ASSERT leaves a test with its port still open; it is closed here before the
        // library goes.
        library->close();
        library.reset();
    }

    simboard::SimulatedBoard userBoard, assignedBoard, prefixBoard;
    std::unique_ptr<ZarboLinkLibrary> library;
};

// What stands at one of the places that "COM3" may name.
enum class At { nothing, board, dangling, plainFile };

// Puts nothing at the path for At::nothing and does not clear what is there, so the caller removes
// the old entry first. The dangling link's target is a name that no test creates.
void place(At what, const std::string& path, simboard::SimulatedBoard& board) {
    if (what == At::board) board.link(path);
    if (what == At::dangling) fs::create_symlink(scratch + "/unplugged", path);
    if (what == At::plainFile) std::ofstream(path) << "not a device";
}

TEST_F(DeviceNames, FirstNameThatExistsIsTheOnlyCandidate) {
    enum class Environment { xdg, homeOnly, relativeXdg };
    // The one board that must get the ping; none goes with the cases whose connect fails, where
    // all three boards must stay silent.
    enum Reached { none, user, assigned, prefix };
    struct Case {
        const char* name;
        Environment environment;
        At user, assigned, prefix;
        int32_t connected;
        Reached reached;
    } cases[] = {
        {"the user's name comes first", Environment::xdg, At::board, At::board, At::board, 1, user},
        {"without XDG_CONFIG_HOME, HOME's", Environment::homeOnly, At::board, At::board, At::board, 1, user},
        {"a relative XDG_CONFIG_HOME is ignored", Environment::relativeXdg, At::board, At::board, At::board, 1, user},
        {"the system's name next", Environment::xdg, At::nothing, At::board, At::board, 1, assigned},
        {"the prefix when nothing is assigned", Environment::xdg, At::nothing, At::nothing, At::board, 1, prefix},
        {"dangling user name: no fallback", Environment::xdg, At::dangling, At::board, At::board, -101, none},
        {"dangling system name: no fallback", Environment::xdg, At::nothing, At::dangling, At::board, -101, none},
        {"user name is a plain file", Environment::xdg, At::plainFile, At::board, At::board, -101, none},
        {"system name is a plain file", Environment::xdg, At::nothing, At::plainFile, At::board, -101, none},
        {"nothing anywhere", Environment::xdg, At::nothing, At::nothing, At::nothing, -101, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the previous case placed. fs::remove takes away a link and not its target,
        // and a path that does not exist is no error.
        for (const std::string& path : {userPath(3), homePath(3), assignedPath(3), prefixPath(3)}) fs::remove(path);
        // HOME stays set from SetUp, so with this variable absent or relative the user's name is
        // looked for under HOME.
        unsetenv("XDG_CONFIG_HOME");
        if (c.environment == Environment::xdg) setenv("XDG_CONFIG_HOME", userConfig.c_str(), 1);
        if (c.environment == Environment::relativeXdg) setenv("XDG_CONFIG_HOME", "config", 1);
        // The user's entry goes where this environment should lead: for the relative
        // XDG_CONFIG_HOME that is HOME's folder, so a library that followed the relative path
        // would miss the user's board.
        place(c.user, c.environment == Environment::xdg ? userPath(3) : homePath(3), userBoard);
        place(c.assigned, assignedPath(3), assignedBoard);
        place(c.prefix, prefixPath(3), prefixBoard);
        // The boards live through all cases, so bytes from an earlier ping would otherwise count
        // for this one.
        for (auto* board : {&userBoard, &assignedBoard, &prefixBoard}) board->clearReceived();

        ASSERT_EQ(library->connect(3), c.connected);
        if (c.connected == 1) {
            EXPECT_EQ(library->ping(), 1);
        }
        library->close();
        // Checked after failed connects too: with a dangling user name and boards at both other
        // places, neither of those may have received anything.
        EXPECT_EQ(userBoard.received(), c.reached == user ? pingFrame : Bytes{});
        EXPECT_EQ(assignedBoard.received(), c.reached == assigned ? pingFrame : Bytes{});
        EXPECT_EQ(prefixBoard.received(), c.reached == prefix ? pingFrame : Bytes{});
    }
}

TEST_F(DeviceNames, RaisedPrivilegesIgnoreTheUsersName) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a setgid program";
    // A setgid copy of the contender: the loader marks such a process secure.
    const std::string secure = scratch + "/secure-contender";
    fs::copy_file(CONTENDER, secure);
    // The owner is set before the mode because Linux clears the setgid bit of an executable when
    // its owner or group changes.
    ASSERT_EQ(chown(secure.c_str(), 0, 65534), 0);
    ASSERT_EQ(chmod(secure.c_str(), 02755), 0);
    userBoard.link(userPath(4));
    // First the ordinary program, to show that the user's name works; then the setgid one, which
    // must ignore it and finds no other name.
    EXPECT_EQ(connectFromAnotherProcess(4), 1);
    EXPECT_EQ(connectFromAnotherProcess(4, secure.c_str()), -101);
    assignedBoard.link(assignedPath(4));
    assignedBoard.clearReceived();
    // With a system name in place the same setgid program connects, so its refusal above came from
    // the ignored name and not from its being unable to connect.
    EXPECT_EQ(connectFromAnotherProcess(4, secure.c_str()), 1);
}

TEST_F(DeviceNames, AssignedDeviceIsForExclusiveUse) {
    assignedBoard.link(assignedPath(3));
    ASSERT_EQ(library->connect(3), 1);
    EXPECT_EQ(connectFromAnotherProcess(3), -101);
    library->close();
    // The same connect succeeds once the port is closed, which ties the refusal to the open port.
    EXPECT_EQ(connectFromAnotherProcess(3), 1);
}

// A process that lives until the end of the test, and one that has ended.
struct Processes {
    Processes() {
        living = fork();
        if (living == 0) {
            pause();
            _exit(0);
        }
        dead = fork();
        if (dead == 0) _exit(0);
        // Reaping matters: an ended child that nobody has waited for still holds its PID and would
        // look alive to a check by signal.
        waitpid(dead, nullptr, 0);
    }
    ~Processes() {
        // The child sleeps in pause() until this signal; the wait after it keeps a zombie from
        // outliving the test.
        kill(living, SIGKILL);
        waitpid(living, nullptr, 0);
    }
    pid_t living, dead;
};

// The PID right-aligned in ten columns, then a newline: 1234 gives six spaces, the four digits and
// the newline. The largest int has ten digits, so the text and its terminator take 12 of the 16
// bytes.
std::string asciiPid(pid_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

// The PID as the four raw bytes of an int32_t in the machine's own byte order, without a newline.
std::string binaryPid(pid_t pid) {
    const int32_t value = pid;
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

TEST_F(DeviceNames, LiveUucpLockMakesTheDeviceInUse) {
    const Processes processes;
    assignedBoard.link(assignedPath(3));
    // Named after the device, where COM3 is a link to it.
    const std::string device = fs::path(assignedBoard.slavePath()).filename();
    // A connect is refused only where the lock bears the device's name and holds the PID of a
    // living process other than this one; the remaining rows each break one of these conditions
    // and must connect.
    struct Case {
        const char* name;
        const char* folder;
        std::string lockName;
        std::string content;
        int32_t connected;
    } cases[] = {
        {"ASCII PID of a living process", LOCK_DIRECTORY_VAR, device, asciiPid(processes.living), -101},
        {"the other folder", LOCK_DIRECTORY_RUN, device, asciiPid(processes.living), -101},
        {"without padding or newline", LOCK_DIRECTORY_RUN, device, std::to_string(processes.living), -101},
        {"binary PID of a living process", LOCK_DIRECTORY_VAR, device, binaryPid(processes.living), -101},
        {"stale: the process has ended", LOCK_DIRECTORY_VAR, device, asciiPid(processes.dead), 1},
        {"stale, binary", LOCK_DIRECTORY_RUN, device, binaryPid(processes.dead), 1},
        {"no PID in it", LOCK_DIRECTORY_VAR, device, "locked\n", 1},
        {"PID 0 names no process", LOCK_DIRECTORY_VAR, device, asciiPid(0), 1},
        {"the host's own lock", LOCK_DIRECTORY_VAR, device, asciiPid(getpid()), 1},
        {"named after the link, not the device", LOCK_DIRECTORY_VAR, "COM3", asciiPid(processes.living), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is named after the last part of the device's path: for /dev/pts/5 it would be
        // LCK..5.
        const std::string lock = std::string(c.folder) + "/LCK.." + c.lockName;
        // The stream is a temporary, closed at the end of this statement, so the content is in the
        // file before connect looks at it.
        std::ofstream(lock, std::ios::binary) << c.content;
        assignedBoard.clearReceived();
        EXPECT_EQ(library->connect(3), c.connected);
        if (c.connected == 1) {
            EXPECT_EQ(library->ping(), 1);
        }
        library->close();
        EXPECT_EQ(assignedBoard.received(), c.connected == 1 ? pingFrame : Bytes{});
        fs::remove(lock);
        // The same device without the lock, to show that the lock alone decided the result above.
        EXPECT_EQ(library->connect(3), 1);
        // Locks are only looked at, never made.
        EXPECT_TRUE(fs::is_empty(LOCK_DIRECTORY_VAR) && fs::is_empty(LOCK_DIRECTORY_RUN));
        library->close();
    }
}

// The layout the library under test was built with.
const devicePolicy::Layout testLayout{ASSIGNED_DIRECTORY, DEVICE_PREFIX, LOCK_DIRECTORY_VAR ":" LOCK_DIRECTORY_RUN};

// The words by which the shared table names the verdicts, so that a failed comparison prints words
// and not numbers.
const char* verdictName(devicePolicy::Lock verdict) {
    switch (verdict) {
        case devicePolicy::Lock::none: return "none";
        case devicePolicy::Lock::stale: return "stale";
        case devicePolicy::Lock::own: return "own";
        case devicePolicy::Lock::held: return "held";
    }
    return "?";
}

// The verdict on a lock file of the kind and content given, read by a child
// that runs as nobody; every process but its own is another user's to it. The
// lock lies in a folder of its own under /tmp, which nobody reaches wherever
// the build is (one under root's own folder is closed to nobody).
std::string verdictAsNobody(const std::string& kind, const std::string& content) {
    char folder[] = "/tmp/zarbolink-nobody-XXXXXX";
    // mkdtemp makes a folder that only its owner may enter; the wider mode lets the child reach
    // the lock after it has given up root.
    if (mkdtemp(folder) == nullptr || chmod(folder, 0755) != 0) return "no folder";
    const std::string path = std::string(folder) + "/LCK..ttyS3";
    policyCases::placeLock(path, kind, content);
    const pid_t child = fork();
    if (child == 0) {
        // The order is fixed: once setuid has given up root, the process may no longer change its
        // groups. Dropping the supplementary groups keeps root's group rights from opening the
        // file to the child.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
        pid_t pid = 0;
        // The verdict travels as the exit status, which works while the values of Lock lie in 0 to
        // 3. Anything higher, such as the 99 above, is reported as "failed".
        _exit(static_cast<int>(devicePolicy::readLockFile(path.c_str(), pid)));
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The lock goes first, since fs::remove deletes a folder only when it is empty.
    policyCases::removeLock(path);
    fs::remove(folder);
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 3) return "failed";
    return verdictName(static_cast<devicePolicy::Lock>(WEXITSTATUS(status)));
}

// Each row gives the lock's kind, its content with places for PIDs, the expected verdict and a
// description. The verdict is checked on the policy function itself and then through the library's
// connect, so the two cannot drift apart.
TEST_F(DeviceNames, SharedLockCases) {
    const Processes processes;
    assignedBoard.link(assignedPath(3));
    const std::string lock = std::string(LOCK_DIRECTORY_RUN) + "/LCK.." +
                             fs::path(assignedBoard.slavePath()).filename().string();
    const policyCases::Pids pids{processes.living, processes.dead, getpid(), 1};
    const auto rows = policyCases::rowsOf("lock");
    // A table that was not found or not parsed would otherwise pass with no row checked.
    ASSERT_GT(rows.size(), 10u);
    for (const policyCases::Row& row : rows) {
        SCOPED_TRACE(row[1] + ": " + row[3]);
        const std::string content = policyCases::expand(row[1], pids);
        policyCases::placeLock(lock, row[0], content);
        pid_t pid = 0;
        EXPECT_STREQ(verdictName(devicePolicy::readLockFile(lock.c_str(), pid)), row[2].c_str());
        // The test's own process is another's to the child.
        if (geteuid() == 0) {
            EXPECT_EQ(verdictAsNobody(row[0], content), row[2] == "own" ? "held" : row[2]);
        }
        assignedBoard.clearReceived();
        // Only this verdict refuses the device; with none, stale or own the connect and the ping
        // must succeed.
        const bool held = row[2] == "held";
        EXPECT_EQ(library->connect(3), held ? -101 : 1);
        if (!held) {
            EXPECT_EQ(library->ping(), 1);
        }
        library->close();
        EXPECT_EQ(assignedBoard.received(), held ? Bytes{} : pingFrame);
        policyCases::removeLock(lock);
    }
}

// Each row gives the environment, what stands at the user's, the system's and the prefix's place,
// and the route expected. As with the locks, the policy function and the library are both held to
// it.
TEST_F(DeviceNames, SharedRouteCases) {
    const fs::path testFolder = fs::current_path();
    // From here the relative values "config" and "home" lead to the real folders, so a board
    // placed there would be found if a relative path were followed.
    fs::current_path(scratch);  // where the relative folders are taken from
    const std::map<std::string, At> states = {
        {"nothing", At::nothing}, {"board", At::board}, {"dangling", At::dangling}, {"file", At::plainFile}};
    const std::map<std::string, devicePolicy::Via> vias = {{"none", devicePolicy::Via::none},
                                                           {"user", devicePolicy::Via::user},
                                                           {"assigned", devicePolicy::Via::assigned},
                                                           {"prefix", devicePolicy::Via::prefix}};
    for (const policyCases::Row& row : policyCases::rowsOf("route")) {
        const std::string& environment = row[0];
        SCOPED_TRACE(environment + " " + row[1] + " " + row[2] + " " + row[3]);
        if (environment == "sudo" && geteuid() != 0) continue;
        for (const std::string& path : {userPath(3), homePath(3), assignedPath(3), prefixPath(3)}) fs::remove(path);
        // Each row starts with none of the three variables, so those its environment does not name
        // are absent, not left over from the row before.
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("HOME");
        unsetenv("SUDO_UID");
        if (environment == "xdg" || environment == "sudo") setenv("XDG_CONFIG_HOME", userConfig.c_str(), 1);
        if (environment == "xdg" || environment == "home" || environment == "sudo") setenv("HOME", home.c_str(), 1);
        if (environment == "relative-xdg") setenv("XDG_CONFIG_HOME", "config", 1);
        if (environment == "relative-home") setenv("HOME", "home", 1);
        if (environment == "sudo") setenv("SUDO_UID", "1000", 1);
        const bool userUnderHome = environment == "home" || environment == "relative-home";
        // at() throws on a word the map lacks, so a misspelt state in the table fails the test and
        // does not pass as "nothing".
        place(states.at(row[1]), userUnderHome ? homePath(3) : userPath(3), userBoard);
        place(states.at(row[2]), assignedPath(3), assignedBoard);
        place(states.at(row[3]), prefixPath(3), prefixBoard);
        for (auto* board : {&userBoard, &assignedBoard, &prefixBoard}) board->clearReceived();

        devicePolicy::Path path;
        EXPECT_EQ(devicePolicy::routeOf(testLayout, 3, path), vias.at(row[4]));
        const std::string& reached = row[4];
        // What stands at the place the route chose, which alone decides the connect. With the
        // route "user" and a dangling link there, -101 is expected even if the prefix has a board.
        const std::string atReached = reached == "user"       ? row[1]
                                      : reached == "assigned" ? row[2]
                                      : reached == "prefix"   ? row[3]
                                                              : "nothing";
        const bool connects = atReached == "board";
        EXPECT_EQ(library->connect(3), connects ? 1 : -101);
        if (connects) {
            EXPECT_EQ(library->ping(), 1);
        }
        library->close();
        EXPECT_EQ(userBoard.received(), connects && reached == "user" ? pingFrame : Bytes{});
        EXPECT_EQ(assignedBoard.received(), connects && reached == "assigned" ? pingFrame : Bytes{});
        EXPECT_EQ(prefixBoard.received(), connects && reached == "prefix" ? pingFrame : Bytes{});
    }
    unsetenv("SUDO_UID");
    fs::current_path(testFolder);
}

TEST(DevicePolicy, SharedHolderCases) {
    for (const policyCases::Row& row : policyCases::rowsOf("holder")) {
        SCOPED_TRACE(row[0]);
        const std::string name = policyCases::expand(row[0], {});
        char words[64];
        // The name goes in with its length, so a zero byte inside it does not end it early.
        devicePolicy::escapeText(name.data(), name.size(), words, sizeof words);
        // row[1] is a std::string, so this compares the characters and not the array's address.
        EXPECT_EQ(words, row[1]);
    }
}

// A buffer with guard bytes behind it, which a write one byte too far changes.
template <typename Buffer>
struct Guarded {
    Buffer buffer;
    char guard[8];
    Guarded() { std::memset(guard, 'G', sizeof guard); }
    bool intact() const { return std::string(guard, sizeof guard) == std::string(sizeof guard, 'G'); }
};

TEST(DevicePolicy, TextThatExactlyFillsItsBufferStaysInIt) {
    // (text, bytes of the buffer, what it holds)
    const struct {
        std::string text;
        size_t size;
        std::string shown;
    } cases[] = {
        {"abcd", 5, "abcd"}, {"abcde", 5, "abcd"}, {"abc\\", 6, "abc\\\\"},
        {"abc\\", 5, "abc"}, {"\x01", 5, "\\x01"}, {"\x01", 4, ""},
        {"a\x01", 5, "a"},   {"", 1, ""},          {"a", 1, ""},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.text + " in " + std::to_string(each.size));
        std::vector<char> memory(each.size + 8, 'G');
        const size_t written = devicePolicy::escapeText(each.text.data(), each.text.size(), memory.data(), each.size);
        EXPECT_EQ(std::string(memory.data()), each.shown);
        EXPECT_EQ(written, each.shown.size());
        EXPECT_EQ(std::string(memory.data() + each.size, 8), std::string(8, 'G'));
    }
}

TEST(DevicePolicy, PathsOfPathMaxBytesDoNotFit) {
    // A folder whose path is `length` bytes long.
    auto folderOf = [](size_t length) { return "/" + std::string(length - 1, 'f'); };
    const char* saved = getenv("XDG_CONFIG_HOME");
    const std::string restore = saved != nullptr ? saved : "";
    for (const size_t length : {size_t{PATH_MAX} - 1, size_t{PATH_MAX}}) {
        SCOPED_TRACE(length);
        const bool fits = length < PATH_MAX;
        // The user's folder, XDG_CONFIG_HOME followed by "/zarbolink".
        const std::string config = folderOf(length - std::strlen("/zarbolink"));
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        Guarded<devicePolicy::Path> user;
        EXPECT_EQ(devicePolicy::userFolder(user.buffer), fits);
        EXPECT_EQ(std::string(user.buffer.data()), fits ? config + "/zarbolink" : "");
        EXPECT_TRUE(user.intact());
        // A lock folder of that length, and a lock path of it.
        const std::string locks = folderOf(length);
        const devicePolicy::Layout layout{"/nowhere", "/nowhere/ttyS", locks.c_str()};
        Guarded<devicePolicy::Path> lock;
        EXPECT_TRUE(devicePolicy::lockFileIn(layout, 0, "/dev/ttyS0", lock.buffer));
        EXPECT_EQ(std::string(lock.buffer.data()), "");
        EXPECT_TRUE(lock.intact());
        const std::string lockFolder = folderOf(length - std::strlen("/LCK..ttyS0"));
        const devicePolicy::Layout fitting{"/nowhere", "/nowhere/ttyS", lockFolder.c_str()};
        EXPECT_TRUE(devicePolicy::lockFileIn(fitting, 0, "/dev/ttyS0", lock.buffer));
        EXPECT_EQ(std::string(lock.buffer.data()), fits ? lockFolder + "/LCK..ttyS0" : "");
        EXPECT_TRUE(lock.intact());
    }
    if (saved != nullptr) {
        setenv("XDG_CONFIG_HOME", restore.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
}

TEST_F(DeviceNames, SharedLockOfAnotherProgramMakesTheDeviceInUse) {
    assignedBoard.link(assignedPath(3));
    // A reader that shares the device (flock LOCK_SH) leaves it to no one for exclusive use.
    const int reader = open(assignedBoard.slavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // The child inherits the open file, and a flock lock belongs to that open file, not to a
    // process. This process closes its own descriptor below, so the child's is the last one and
    // the lock ends with the child.
    const pid_t child = fork();
    if (child == 0) {
        flock(reader, LOCK_SH);
        pause();
        _exit(0);
    }
    ::close(reader);
    // Until the child holds its lock.
    for (int tries = 0; tries < 2000 && connectFromAnotherProcess(3) == 1; ++tries) usleep(1000);
    EXPECT_EQ(library->connect(3), -101);
    kill(child, SIGKILL);
    // After the wait the child's descriptors are closed and its lock is gone; without it the next
    // connect could still meet the lock.
    waitpid(child, nullptr, 0);
    EXPECT_EQ(library->connect(3), 1);
}

TEST_F(DeviceNames, PortOnDescriptorZeroIsRestoredAndClosed) {
    assignedBoard.link(assignedPath(3));
    // Run in a child because closing descriptor 0 would take standard input from the whole test
    // program.
    const pid_t child = fork();
    if (child == 0) {
        ::close(0);  // a daemon's host, with no standard input: the port gets descriptor 0
        // The system hands out the lowest free descriptor, so the port should be on 0; isatty
        // confirms that a terminal is there. A library that took 0 to mean "no port" would fail
        // here or at the steps after.
        if (library->connect(3) != 1 || !isatty(0)) _exit(1);
        library->close();
        // fcntl fails on a descriptor that is not open, so any other result means close left the
        // port open.
        if (fcntl(0, F_GETFD) != -1) _exit(2);
        // Closed and given back: the next connect takes it again.
        if (library->connect(3) != 1) _exit(3);
        library->close();
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // The status tells which step failed: 1 the first connect or its descriptor, 2 the close, 3
    // the second connect.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
