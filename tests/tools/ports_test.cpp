// Which COM numbers zarbolink ports reports, and the stable names it finds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ports.h"

namespace fs = std::filesystem;

// Fills a scratch folder with device links, a regular file and a dangling link, then checks that
// listPorts returns just the two links to character devices, in order of number.
TEST(Ports, ListsCharacterDevicesWithTheirTargetsAndStableNames) {
    char pattern[] = "/tmp/zarbolink-ports-XXXXXX";
    const fs::path directory = mkdtemp(pattern);
    fs::create_directories(directory / "by-id");
    fs::create_symlink("/dev/null", directory / "ttyS0");
    std::ofstream(directory / "ttyS2") << "a regular file is no serial device";
    fs::create_symlink("/dev/zero", directory / "ttyS4");
    fs::create_symlink(directory / "missing", directory / "ttyS6");
    // This shares its target with ttyS4, which is how the stable name is matched to that port.
    fs::create_symlink("/dev/zero", directory / "by-id" / "usb-Zarbo_Board_42-if00-port0");

    const std::vector<PortEntry> ports = listPorts((directory / "ttyS").string(), (directory / "by-id").string());
    // Removed before the checks, which need only strings, so a failed ASSERT leaves nothing
    // behind.
    fs::remove_all(directory);

    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].number, 1);
    EXPECT_EQ(ports[0].path, (directory / "ttyS0").string());
    EXPECT_EQ(ports[0].target, "/dev/null");
    EXPECT_EQ(ports[0].byId, "");
    // The number is the suffix plus one: ttyS4 is COM5.
    EXPECT_EQ(ports[1].number, 5);
    EXPECT_EQ(ports[1].target, "/dev/zero");
    EXPECT_EQ(ports[1].byId, (directory / "by-id" / "usb-Zarbo_Board_42-if00-port0").string());
}
