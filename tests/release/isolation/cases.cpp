// SPDX-License-Identifier: MIT
// A case that GoogleTest discovers, passing only in the folders of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// The variable's value, or "" where it is unset.
std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

TEST(Isolation, HomeAndConfigAreTheirOwn) {
    EXPECT_EQ(variable("HOME"), ISOLATION_DIR "/home");
    EXPECT_EQ(variable("XDG_CONFIG_HOME"), ISOLATION_DIR "/config");
    EXPECT_TRUE(std::filesystem::is_directory(ISOLATION_DIR "/home"));
    EXPECT_TRUE(std::filesystem::is_directory(ISOLATION_DIR "/config"));
}

}  // namespace
