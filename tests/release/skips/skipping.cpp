// SPDX-License-Identifier: MIT
// Cases that pass and skip, as a GoogleTest suite of the project's does.
#include <gtest/gtest.h>

TEST(Cases, Runs) { EXPECT_TRUE(true); }

TEST(Cases, Skips) { GTEST_SKIP() << "needs root to run a process as nobody"; }
