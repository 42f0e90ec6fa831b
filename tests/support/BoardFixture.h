// SPDX-License-Identifier: MIT
// A simulated board on a pty, linked as COM1 of the library under test, and
// the library loaded fresh for every test.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "SimulatedBoard.h"
#include "ZarboLinkLibrary.h"
#include "bytes.h"
#include "scratchLink.h"

// The device that "COMn" names for the library under test.
inline std::string devicePath(int comNumber) { return TEST_DEVICE_PREFIX + std::to_string(comNumber - 1); }

class BoardFixture : public ::testing::Test {
protected:
    void SetUp() override {
        mkdir(TEST_DEVICE_DIRECTORY, 0755);
        linkInScratchFolder(board, devicePath(1));
        library = std::make_unique<ZarboLinkLibrary>(LIBRARY_UNDER_TEST);
    }

    void TearDown() override {
        library->close();
        library.reset();
    }

    // Answers the next frames with these replies, then stays silent.
    void script(std::vector<simboard::Reply> replies) { board.setResponder(simboard::scripted(std::move(replies))); }

    // Everything the board has received once `count` bytes have arrived.
    Bytes receivedAfter(size_t count) {
        board.waitForReceived(count, std::chrono::seconds(2));
        return board.received();
    }

    simboard::SimulatedBoard board{[](const simboard::Frame&) { return simboard::silence(); }};
    std::unique_ptr<ZarboLinkLibrary> library;
};
