// SPDX-License-Identifier: MIT
// The tools' words for a port that does not open, for the device that the
// loaded library opens, judged by the same rules and table as the library.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "SimulatedBoard.h"
#include "diagnosis.h"
#include "layout.h"
#include "library.h"
#include "policyCases.h"

namespace fs = std::filesystem;

namespace {

// The PIDs in /proc/locks that hold a lock on device.
std::vector<std::string> lockHolders(const std::string& device) {
    struct stat status {};
    // A device that cannot be examined gives an empty list, just as a device without a lock does.
    if (stat(device.c_str(), &status) != 0) return {};
    std::ifstream locks("/proc/locks");
    std::vector<std::string> holders;
    // /proc/locks writes each locked file as major:minor:inode and then a blank. With the colon
    // before and the blank after, inode 12 matches neither 112 nor 123.
    const std::string inode = ":" + std::to_string(status.st_ino) + " ";
    for (std::string line; std::getline(locks, line);) {
        // The whole line is kept, because the caller asks just whether there is one.
        if (line.find(inode) != std::string::npos) holders.push_back(line);
    }
    return holders;
}

// SetUp deletes this folder with all its contents before each test, so ASSIGNED_DIRECTORY must lie
// in a folder of its own.
const std::string scratch = fs::path(ASSIGNED_DIRECTORY).parent_path();

// The layout of the library under test, as the tools read it from the file.
DeviceLayout layoutOfLibraryUnderTest() {
    DeviceLayout layout;
    // EXPECT and not ASSERT, since ASSERT returns without a value and so does not compile in a
    // function that returns one. After a failure the test goes on with the layout as it stands.
    EXPECT_TRUE(readLibraryLayout(LIBRARY_UNDER_TEST, layout));
    return layout;
}

class Diagnosis : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(scratch);
        fs::create_directories(ASSIGNED_DIRECTORY);
        // The lock folders are emptied too, so that a lock file left by an earlier test cannot
        // pass for a holder in the next one.
        for (const char* folder : {LOCK_DIRECTORY_VAR, LOCK_DIRECTORY_RUN}) {
            fs::remove_all(folder);
            fs::create_directories(folder);
        }
        // Keeps the assignments in the user's own configuration out of the tests. The folder
        // itself is not created, and forked children inherit the setting.
        setenv("XDG_CONFIG_HOME", (scratch + "/config").c_str(), 1);
        board.link(ASSIGNED_DIRECTORY "/COM3");
        // The name of a lock file ends in the last part of the device's path, not in the COM name:
        // /dev/pts/7 gives LCK..7.
        lock = std::string(LOCK_DIRECTORY_VAR) + "/LCK.." + fs::path(board.slavePath()).filename().string();
    }
    simboard::SimulatedBoard board;
    std::string lock;
};

TEST_F(Diagnosis, FoldersComeFromTheLoadedLibrary) {
    const DeviceLayout layout = layoutOfLibraryUnderTest();
    EXPECT_EQ(layout.assignedDirectory, ASSIGNED_DIRECTORY);
    EXPECT_EQ(layout.prefix, DEVICE_PREFIX);
    EXPECT_EQ(layout.lockDirectories, (std::vector<std::string>{LOCK_DIRECTORY_VAR, LOCK_DIRECTORY_RUN}));
    // A file without the record leaves the layout as it was.
    DeviceLayout unchanged = layout;
    EXPECT_FALSE(readLibraryLayout(CONTENDER, unchanged));
    EXPECT_EQ(unchanged.prefix, DEVICE_PREFIX);
    // The tools' own layout is the loaded library's, not the one they were built with.
    std::string error;
    // A DeviceLayout made without arguments takes its values from the loaded library, so both
    // checks below must come before unloadLibrary().
    ASSERT_NE(loadLibrary(LIBRARY_UNDER_TEST, error), nullptr) << error;
    EXPECT_EQ(DeviceLayout().prefix, DEVICE_PREFIX);
    EXPECT_EQ(DeviceLayout().assignedDirectory, ASSIGNED_DIRECTORY);
    unloadLibrary();
    // A library chosen by --lib gives the folders that no option names.
    DeviceLayout chosen;
    chosen.prefix = "/given/ttyS";
    // The list names the options that were given: the prefix keeps its value, and the other two
    // fields are taken from the library.
    takeLibraryLayout(LIBRARY_UNDER_TEST, {"--prefix"}, chosen);
    EXPECT_EQ(chosen.prefix, "/given/ttyS");
    EXPECT_EQ(chosen.assignedDirectory, ASSIGNED_DIRECTORY);
    EXPECT_EQ(chosen.lockDirectories, layout.lockDirectories);
}

// words(), said by a child that runs as nobody when asNobody.
template <typename Words>
std::string wordsOfChild(bool asNobody, Words words) {
    int pipeEnds[2];
    // This text comes back as if it were the child's words, so a comparison with the expected
    // words fails and shows it.
    if (pipe(pipeEnds) != 0) return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        // The groups go first and the user last, because a process that has given up root may no
        // longer change its groups. If a step fails, the child ends without writing and the caller
        // gets an empty string.
        if (asNobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(1);
        const std::string said = words();
        if (write(pipeEnds[1], said.data(), said.size()) < 0) _exit(1);
        // _exit skips the exit handlers and static destructors that the child has copied from the
        // test program.
        _exit(0);
    }
    ::close(pipeEnds[1]);
    std::string said;
    char buffer[256];
    // Reads until the pipe ends, which happens only once every write end is closed, the parent's
    // own copy included. Reading comes before waitpid, since a child with more text than the pipe
    // holds would block in write and never exit.
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<size_t>(n));
    ::close(pipeEnds[0]);
    waitpid(child, nullptr, 0);
    return said;
}

// The layout with its assigned folder, prefix and lock folders in a folder
// under /tmp, and COM3 assigned there to device: nobody reaches it wherever
// the build lies (one under root's own folder is closed to nobody). Removed
// with this.
struct NobodysLayout {
    explicit NobodysLayout(DeviceLayout of, const std::string& device) : layout(std::move(of)) {
        char made[] = "/tmp/zarbolink-nobody-XXXXXX";
        if (mkdtemp(made) == nullptr || chmod(made, 0755) != 0) throw std::runtime_error("mkdtemp");
        folder = made;
        layout.userDirectory.clear();
        layout.assignedDirectory = folder + "/assigned";
        layout.prefix = folder + "/ttyS";
        layout.lockDirectories = {folder + "/var", folder + "/run"};
        for (const std::string& inside : {layout.assignedDirectory, folder + "/var", folder + "/run"})
            fs::create_directory(inside);
        fs::create_symlink(device, assignedPathFor(layout, 3));
    }
    ~NobodysLayout() { fs::remove_all(folder); }
    NobodysLayout(const NobodysLayout&) = delete;
    NobodysLayout& operator=(const NobodysLayout&) = delete;
    std::string folder;
    DeviceLayout layout;
};

// Whether the cases as nobody can run here; where not, why not.
std::string whyNotAsNobody() { return geteuid() == 0 ? "" : "needs root to run a process as nobody"; }

// Marks the test skipped, with the reason, where its cases as nobody did not
// run: the cases that did run still count, and the summary shows the gap.
void skipTheCasesAsNobody(const std::string& why) {
    if (!why.empty()) GTEST_SKIP() << "its cases as nobody: " << why;
}

std::string holderWords(const DeviceLayout& layout, bool asNobody) {
    // The question is put by a child even when no change of user is wanted: a lock with the test
    // program's PID then belongs to another process than the one asking.
    return wordsOfChild(asNobody, [&] { return holderInWords(layout, 3); });
}

TEST_F(Diagnosis, SharedLockCases) {
    const DeviceLayout layout = layoutOfLibraryUnderTest();
    const pid_t living = fork();
    if (living == 0) {
        pause();
        _exit(0);
    }
    const pid_t dead = fork();
    if (dead == 0) _exit(0);
    waitpid(dead, nullptr, 0);
    const policyCases::Pids pids{living, dead, getpid(), 1};
    const std::string whyNot = whyNotAsNobody();
    const NobodysLayout nobodys(layout, board.slavePath());
    const std::string nobodysLock = nobodys.folder + "/var/" + fs::path(lock).filename().string();
    for (const policyCases::Row& row : policyCases::rowsOf("lock")) {
        SCOPED_TRACE(row[1] + ": " + row[3]);
        const std::string content = policyCases::expand(row[1], pids);
        policyCases::placeLock(lock, row[0], content);
        const std::string held = "COM3 is in use by PID ";
        // The host's own lock is no other program's; to a child of the host it is.
        EXPECT_EQ(holderWords(layout, false).rfind(held, 0) == 0, row[2] == "held" || row[2] == "own");
        if (whyNot.empty()) {
            policyCases::placeLock(nobodysLock, row[0], content);
            EXPECT_EQ(holderWords(nobodys.layout, true).rfind(held, 0) == 0, row[2] == "held" || row[2] == "own");
            policyCases::removeLock(nobodysLock);
        }
        policyCases::removeLock(lock);
    }
    kill(living, SIGKILL);
    waitpid(living, nullptr, 0);
    skipTheCasesAsNobody(whyNot);
}

TEST(LibraryLayout, SharedRecordCases) {
    const std::string file = scratch + "-record";
    for (const policyCases::Row& row : policyCases::rowsOf("record")) {
        SCOPED_TRACE(row[4]);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << policyCases::expand(row[0], {});
        DeviceLayout layout;
        layout.assignedDirectory = layout.prefix = "unchanged";
        layout.lockDirectories = {"unchanged"};
        const bool read = readLibraryLayout(file, layout);
        EXPECT_EQ(read, row[1] != "-");
        if (read) {
            EXPECT_EQ(layout.assignedDirectory, row[1]);
            EXPECT_EQ(layout.prefix, row[2]);
            std::string locks;
            for (const std::string& folder : layout.lockDirectories) locks += (locks.empty() ? "" : ":") + folder;
            EXPECT_EQ(locks, row[3]);
        } else {
            EXPECT_EQ(layout.prefix, "unchanged");
        }
    }
    fs::remove(file);
}

TEST_F(Diagnosis, SharedHolderCases) {
    const DeviceLayout layout = layoutOfLibraryUnderTest();
    for (const policyCases::Row& row : policyCases::rowsOf("holder")) {
        SCOPED_TRACE(row[0]);
        // The empty Pids holds zeros, so this table can use escapes and {spaces:n}, but a PID
        // placeholder would give 0.
        const std::string name = policyCases::expand(row[0], {});
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t holder = fork();
        if (holder == 0) {
            // The kernel keeps at most 15 bytes of this name and drops the rest.
            prctl(PR_SET_NAME, name.c_str());
            if (write(ready[1], "x", 1) != 1) _exit(1);
            pause();
            _exit(0);
        }
        char byte = 0;
        // Waits until the child has its new name. Without this, the name inherited from the test
        // program could be read instead.
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        ::close(ready[1]);
        // The temporary stream is closed at the end of this statement, so the PID is in the file
        // before holderInWords() reads it.
        std::ofstream(lock) << holder << '\n';
        EXPECT_EQ(holderInWords(layout, 3),
                  "COM3 is in use by PID " + std::to_string(holder) + " (" + row[1] + "), which holds " + lock);
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
        fs::remove(lock);
    }
}

TEST_F(Diagnosis, EachCauseInItsWords) {
    const DeviceLayout layout = layoutOfLibraryUnderTest();
    const std::string assigned = ASSIGNED_DIRECTORY "/COM3", prefixed = DEVICE_PREFIX "2";
    const std::string slave = board.slavePath(), linked = assigned + " -> " + slave;
    const std::string gone = scratch + "/unplugged", file = scratch + "/file";
    const std::string list = "; `zarbolink ports` lists the serial devices";
    const NobodysLayout nobodys(layout, slave);
    const std::string nobodysLinked = assignedPathFor(nobodys.layout, 3) + " -> " + slave;
    std::ofstream(file) << "";
    enum Setup {
        asIs,
        noName,
        assignedDangling,
        prefixDangling,
        toNull,
        toFile,
        flockedElsewhere,
        flockedHere,
        closed
    };
    struct Case {
        const char* name;
        Setup setup;
        bool asNobody;
        std::string words;
    } cases[] = {
        {"free", asIs, false, "COM3: could not open " + linked + ", which is free now"},
        {"no name", noName, false,
         "COM3: no such device: neither " + scratch + "/config/zarbolink/COM3, " + assigned + " nor " + prefixed +
             " exists" + list},
        {"assigned, not present", assignedDangling, false,
         "COM3 is assigned to " + gone + ", which is not present (" + assigned + ")" + list},
        {"prefix, leads nowhere", prefixDangling, false, "COM3: no such device: " + prefixed + " -> " + gone + list},
        {"not a terminal", toNull, false, "COM3: " + assigned + " -> /dev/null is not a serial terminal"},
        {"a plain file", toFile, false, "COM3: " + assigned + " -> " + file + " is not a serial terminal"},
        {"locked by another", flockedElsewhere, false, "COM3: " + linked + " is in use by process "},
        {"locked here", flockedHere, false,
         "COM3: already connected in this process: " + linked + " is open; close it first"},
        {"no access", closed, true, "COM3: permission denied on " + nobodysLinked + " (owner root, group "},
    };
    const std::string whyNot = whyNotAsNobody();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.asNobody && !whyNot.empty()) continue;
        fs::remove(assigned);
        fs::remove(prefixed);
        if (c.setup == asIs || c.setup == flockedElsewhere || c.setup == flockedHere || c.setup == closed)
            fs::create_symlink(slave, assigned);
        if (c.setup == assignedDangling) fs::create_symlink(gone, assigned);
        if (c.setup == prefixDangling) fs::create_symlink(gone, prefixed);
        if (c.setup == toNull) fs::create_symlink("/dev/null", assigned);
        if (c.setup == toFile) fs::create_symlink(file, assigned);
        const bool locked = c.setup == flockedElsewhere || c.setup == flockedHere;
        const int device = locked ? open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK) : -1;
        pid_t holder = 0;
        if (c.setup == flockedHere) flock(device, LOCK_EX);
        if (c.setup == flockedElsewhere) {
            holder = fork();
            if (holder == 0) {
                flock(device, LOCK_EX);
                pause();
                _exit(0);
            }
            while (lockHolders(slave).empty()) usleep(1000);
        }
        struct stat status {};
        stat(slave.c_str(), &status);
        if (c.setup == closed) chmod(slave.c_str(), 0600);
        const std::string said = c.asNobody ? wordsOfChild(true, [&] { return openFailureInWords(nobodys.layout, 3); })
                                            : openFailureInWords(layout, 3);
        if (c.setup == closed) {
            const group* entry = getgrgid(status.st_gid);
            const std::string name = entry != nullptr ? entry->gr_name : std::to_string(status.st_gid);
            const std::string fix = name == "root" || name == "tty"
                                        ? "ask the administrator to give it the group dialout"
                                        : "`sudo usermod -aG " + name + " $USER`, then log out and in";
            EXPECT_EQ(said, c.words + name + ", mode rw-------): " + fix);
        } else if (c.setup == flockedElsewhere) {
            // The kernel keeps the first 15 bytes of the test program's name.
            EXPECT_EQ(said, c.words + std::to_string(holder) + " (device_names_te)");
            kill(holder, SIGKILL);
            waitpid(holder, nullptr, 0);
        } else {
            EXPECT_EQ(said, c.words);
        }
        chmod(slave.c_str(), status.st_mode & 07777);
        if (device >= 0) ::close(device);
    }
    skipTheCasesAsNobody(whyNot);
}

TEST_F(Diagnosis, WhichPortsTheLibraryReaches) {
    const DeviceLayout layout = layoutOfLibraryUnderTest();
    struct Case {
        int port;
        bool reached;
    } cases[] = {{0, false}, {1, true}, {9, true}, {10, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        // Just the words "no such port" are judged, so ports 1 and 9 may fail for another reason
        // and still count as reached.
        EXPECT_EQ(openFailureInWords(layout, c.port).find("no such port") == std::string::npos, c.reached);
    }
    // COM10 has no route, though the prefix would make one.
    std::ofstream(DEVICE_PREFIX "9") << "";
    // The number after the prefix is one less than the port, as COM3 has 2 above, so the file
    // ending in 9 is where port 10 would lead.
    EXPECT_TRUE(routeOf(layout, 10).path.empty());
    EXPECT_EQ(routeOf(layout, 10).via, "");
}

}  // namespace
