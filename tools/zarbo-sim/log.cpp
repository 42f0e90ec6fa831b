// SPDX-License-Identifier: MIT
#include "log.h"

#include <poll.h>
#include <unistd.h>

void Log::line(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    if (droppedSinceNote > 0) {
        if (!writeNow("(" + std::to_string(droppedSinceNote) + " log lines dropped: the output was full)")) {
            ++dropped;
            ++droppedSinceNote;
            return;
        }
        droppedSinceNote = 0;
    }
    if (!writeNow(text)) {
        ++dropped;
        ++droppedSinceNote;
    }
}

long Log::droppedInAll() const {
    std::lock_guard<std::mutex> lock(mutex);
    return dropped;
}

bool Log::writeNow(const std::string& text) {
    // Room for one write of up to PIPE_BUF bytes is what a pipe reports as
    // writable, so a short line either goes at once or not at all; the
    // descriptor's own flags, shared with whoever gave it, stay untouched.
    pollfd output{fd, POLLOUT, 0};
    if (poll(&output, 1, 0) != 1 || (output.revents & POLLOUT) == 0) return false;
    const std::string withNewline = text + '\n';
    return write(fd, withNewline.data(), withNewline.size()) == static_cast<ssize_t>(withNewline.size());
}
