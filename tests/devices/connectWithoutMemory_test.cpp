// SPDX-License-Identifier: MIT
// connect needs no memory: with every allocation failing, it opens the port
// and nothing escapes it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <new>
#include <string>

#include "SimulatedBoard.h"
#include "ZarboLinkLibrary.h"
#include "descriptors.h"
#include "failingAllocator.h"

namespace {

TEST(ConnectWithoutMemory, FailsCleanlyAndLeavesNothingOpen) {
    std::filesystem::create_directories(std::filesystem::path(DEVICE_PREFIX).parent_path());
    simboard::SimulatedBoard prefixBoard;
    ZarboLinkLibrary library(LIBRARY_UNDER_TEST);
    // Longer than any small-string buffer, so a name built on the heap would allocate.
    ASSERT_GT(std::strlen(DEVICE_PREFIX), 32u);
    prefixBoard.link(DEVICE_PREFIX "0");
    const auto descriptorsBefore = openDescriptors();
    int32_t result = 0;
    failingAllocator::failFromNow();
    try {
        result = library.connect(1);
    } catch (const std::bad_alloc&) {
        failingAllocator::succeedFromNow();
        FAIL() << "std::bad_alloc left connect";
    }
    failingAllocator::succeedFromNow();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(library.close(), 0);
    EXPECT_EQ(openDescriptors(), descriptorsBefore);
}

}  // namespace
