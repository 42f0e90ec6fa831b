// SPDX-License-Identifier: MIT
// The loader header against the real library, a library that lacks two of
// the exports, and a path that loads nothing.
#include <gtest/gtest.h>
#include <zarbolink.h>

#include <climits>
#include <string>

namespace {

TEST(Loader, FailedReopenKeepsTheLoadedLibraryWorking) {
    const ZarboLink* zl = zarbolink_open(ZARBOLINK_LIBRARY);
    ASSERT_NE(zl, nullptr) << zarbolink_open_error();
    EXPECT_EQ(zarbolink_open("/nonexistent/libZarboLink.so"), nullptr);
    EXPECT_NE(std::string(zarbolink_open_error()).find("/nonexistent/libZarboLink.so"), std::string::npos);
    EXPECT_EQ(zarbolink_open(STUB_LIBRARY), nullptr);
    // Still the first library: its functions answer.
    EXPECT_EQ(zl->version(), 1);
    EXPECT_EQ(zl->doAdd(2, 3), 5);
    EXPECT_EQ(zl->close(), 0);
    zarbolink_close();
}

TEST(Loader, LibraryLackingAnExportIsRefusedEvenWhenItsDependenciesHaveOne) {
    // The stub depends on libc, which has close and connect of its own.
    EXPECT_EQ(zarbolink_open(STUB_LIBRARY), nullptr);
    EXPECT_NE(std::string(zarbolink_open_error()).find("no connect"), std::string::npos) << zarbolink_open_error();
    const ZarboLink* zl = zarbolink_open(ZARBOLINK_LIBRARY);
    ASSERT_NE(zl, nullptr) << zarbolink_open_error();
    EXPECT_STREQ(zarbolink_open_error(), "");
    zarbolink_close();
}

TEST(Loader, ErrorWordsTakeEitherSignAndAnyNumber) {
    EXPECT_STREQ(zarbolink_strerror(-107), "no reply from the board within 100 ms (-107)");
    EXPECT_STREQ(zarbolink_strerror(107), zarbolink_strerror(-107));
    for (int32_t code : {0, 1, -1, 110, -110, INT_MAX, INT_MIN})
        EXPECT_STREQ(zarbolink_strerror(code), "not a ZarboLink error code") << code;
}

}  // namespace
