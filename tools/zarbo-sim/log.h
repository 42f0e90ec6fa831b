// SPDX-License-Identifier: MIT
// The simulator's log, which must never hold up the board: a line that the
// output cannot take at once (a pipe nobody reads) is dropped and counted.
#pragma once

#include <mutex>
#include <string>

class Log {
public:
    // Writes to the open descriptor fd, which stays the caller's.
    explicit Log(int fd) : fd(fd) {}
    // Writes text and a newline if the output takes them now, else drops
    // them. The first line written after drops is preceded by a note of how
    // many were dropped. Lines longer than PIPE_BUF may block.
    void line(const std::string& text);
    // The number of lines dropped since the start.
    long droppedInAll() const;

private:
    bool writeNow(const std::string& text);

    mutable std::mutex mutex;
    int fd;
    long dropped = 0;
    long droppedSinceNote = 0;
};
