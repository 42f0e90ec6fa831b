// SPDX-License-Identifier: MIT
// "COMd" opens the assigned name when it exists, else the prefix's device,
// with the same rules for both.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "SimulatedBoard.h"
#include "ZarboLinkLibrary.h"
#include "bytes.h"

namespace fs = std::filesystem;

namespace {

const Bytes pingFrame = {0x54, 0xFE, 0x00};

std::string assignedPath(int number) { return ASSIGNED_DIRECTORY "/COM" + std::to_string(number); }
std::string prefixPath(int number) { return DEVICE_PREFIX + std::to_string(number - 1); }

// connect(port) from a second process; 1 or its negative result.
int32_t connectFromAnotherProcess(int port) {
    const pid_t child = fork();
    if (child == 0) {
        execl(CONTENDER, CONTENDER, LIBRARY_UNDER_TEST, std::to_string(port).c_str(), nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : -WEXITSTATUS(status);
}

class DeviceNames : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(fs::path(ASSIGNED_DIRECTORY).parent_path());
        fs::create_directories(ASSIGNED_DIRECTORY);
        library = std::make_unique<ZarboLinkLibrary>(LIBRARY_UNDER_TEST);
    }
    void TearDown() override {
        library->close();
        library.reset();
    }

    simboard::SimulatedBoard assignedBoard, prefixBoard;
    std::unique_ptr<ZarboLinkLibrary> library;
};

TEST_F(DeviceNames, AssignedNameComesFirstAndTheSameRulesApply) {
    enum class Assigned { board, nothing, dangling, notATerminal };
    struct Case {
        const char* name;
        Assigned assigned;
        bool prefixDevice;
        int32_t connected;
        bool reachesAssigned, reachesPrefix;
    } cases[] = {
        {"assigned only", Assigned::board, false, 1, true, false},
        {"assigned wins over the prefix", Assigned::board, true, 1, true, false},
        {"nothing assigned: the prefix", Assigned::nothing, true, 1, false, true},
        {"dangling assigned name: the prefix", Assigned::dangling, true, 1, false, true},
        {"neither", Assigned::nothing, false, -101, false, false},
        {"assigned name is no terminal", Assigned::notATerminal, true, -101, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(assignedPath(3));
        fs::remove(prefixPath(3));
        if (c.assigned == Assigned::board) assignedBoard.link(assignedPath(3));
        if (c.assigned == Assigned::dangling) fs::create_symlink(ASSIGNED_DIRECTORY "/missing", assignedPath(3));
        if (c.assigned == Assigned::notATerminal) fs::create_symlink("/dev/null", assignedPath(3));
        if (c.prefixDevice) prefixBoard.link(prefixPath(3));
        assignedBoard.clearReceived();
        prefixBoard.clearReceived();

        ASSERT_EQ(library->connect(3), c.connected);
        if (c.connected == 1) {
            EXPECT_EQ(library->ping(), 1);
        }
        library->close();
        EXPECT_EQ(assignedBoard.received(), c.reachesAssigned ? pingFrame : Bytes{});
        EXPECT_EQ(prefixBoard.received(), c.reachesPrefix ? pingFrame : Bytes{});
    }
}

TEST_F(DeviceNames, AssignedDeviceIsForExclusiveUse) {
    assignedBoard.link(assignedPath(3));
    ASSERT_EQ(library->connect(3), 1);
    EXPECT_EQ(connectFromAnotherProcess(3), -101);
    library->close();
    EXPECT_EQ(connectFromAnotherProcess(3), 1);
}

}  // namespace
