// SPDX-License-Identifier: MIT
#include "SimulatedBoard.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace simboard {

namespace {

constexpr uint8_t frameStart[] = {0x54, 0xFE};
constexpr uint8_t replyHeader[] = {0x55, 0xFF};
constexpr uint8_t acknowledge = 0xAA;

bool isSensorCommand(uint8_t command) { return (command & 0xE0) == 0x20; }
bool isAcknowledgedCommand(uint8_t command) { return command == 0x00 || (command & 0xC0) == 0xC0; }

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// Where the symlink at path points, or "" when path is no symlink.
std::string linkTarget(const std::string& path) {
    char target[512];
    const ssize_t n = readlink(path.c_str(), target, sizeof target);
    return n > 0 && static_cast<size_t>(n) < sizeof target ? std::string(target, static_cast<size_t>(n)) : "";
}

// A board's holder descriptor moves at least this high, where another
// program that later gets the board's PID almost surely holds nothing, let
// alone a terminal.
constexpr int holderDescriptorFloor = 512;

bool isNumber(const std::string& text) {
    return !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
}

// The process of a holder's name, /proc/PID/fd/N; 0 for any other name.
pid_t holderProcess(const std::string& target) {
    const std::string proc = "/proc/";
    const size_t fd = target.find("/fd/", proc.size());
    if (target.compare(0, proc.size(), proc) != 0 || fd == std::string::npos ||
        !isNumber(target.substr(proc.size(), fd - proc.size())) || !isNumber(target.substr(fd + 4)))
        return 0;
    return static_cast<pid_t>(std::stol(target.substr(proc.size(), fd - proc.size())));
}

std::string commandOf(const std::string& process) {
    char command[64] = {};
    const int descriptor = open(("/proc/" + process + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return "";
    const ssize_t n = read(descriptor, command, sizeof command - 1);
    ::close(descriptor);
    return n > 0 ? std::string(command, static_cast<size_t>(n)) : "";
}

}  // namespace

bool isStaleBoardLink(const std::string& path) {
    const std::string target = linkTarget(path);
    struct stat status {};
    const bool dangling = stat(path.c_str(), &status) != 0 && errno == ENOENT;
    if (target.rfind("/dev/pts/", 0) == 0) return dangling;
    const pid_t holder = holderProcess(target);
    return holder > 0 && (dangling || commandOf(std::to_string(holder)) != commandOf("self"));
}

size_t frameLength(uint8_t command) {
    const bool hasParameter = command == 0x80 || command == 0xC0 || command == 0xC1 || command == 0xC4;
    return hasParameter ? 4 : 3;
}

Reply reply(Bytes bytes, std::chrono::milliseconds delay) { return {Step{delay, std::move(bytes), false}}; }

Reply silence() { return {}; }

Reply hangUp() { return {Step{std::chrono::milliseconds(0), {}, true}}; }

Reply properReply(const Frame& frame, uint16_t sensorValue) {
    Bytes bytes(std::begin(replyHeader), std::end(replyHeader));
    const uint8_t command = frame.at(2);
    if (isAcknowledgedCommand(command)) {
        bytes.push_back(acknowledge);
    } else if (isSensorCommand(command)) {
        bytes.push_back(static_cast<uint8_t>(sensorValue >> 8));
        bytes.push_back(static_cast<uint8_t>(sensorValue & 0xFF));
    }
    return reply(bytes);
}

Responder scripted(std::vector<Reply> replies) {
    auto next = std::make_shared<size_t>(0);
    return [replies = std::move(replies), next](const Frame&) {
        return *next < replies.size() ? replies[(*next)++] : silence();
    };
}

SimulatedBoard::SimulatedBoard(Responder responder) : responder(std::move(responder)) {
    if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) fail("pipe2");
    openPty();
    worker = std::thread([this] { run(); });
}

SimulatedBoard::~SimulatedBoard() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    wake();
    worker.join();
    removeOwnLink();
    closePty();
    ::close(wakePipe[0]);
    ::close(wakePipe[1]);
}

void SimulatedBoard::openPty() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master < 0) fail("posix_openpt");
    char name[128];
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) fail("ptsname");
    slave = name;
    // The slave keeps the kernel's default settings (echo, CR/LF mapping):
    // the host must switch them off itself for bytes to cross unchanged.
    slaveHolder = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slaveHolder < 0) fail("open slave");
    if (linkPath.empty()) return;
    if (linkName == LinkName::holder) raiseHolder();
    placeLink();
}

void SimulatedBoard::raiseHolder() {
    // Below a descriptor limit under the floor it stays where it is: its
    // name still dies with the process.
    const int raised = fcntl(slaveHolder, F_DUPFD_CLOEXEC, holderDescriptorFloor);
    if (raised < 0) return;
    ::close(slaveHolder);
    slaveHolder = raised;
}

void SimulatedBoard::placeLink() {
    const std::string target = linkName == LinkName::holder
                                   ? "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(slaveHolder)
                                   : slave;
    // symlink() itself refuses a path where anything stands, with no gap
    // between a check and the creation.
    if (symlink(target.c_str(), linkPath.c_str()) != 0) {
        if (errno != EEXIST) fail("symlink");
        // A link to the pseudo-terminal just opened here was left by a board
        // that is gone: the kernel hands a freed number out again.
        const std::string named = linkTarget(linkPath);
        if (named != slave && named != target && !isStaleBoardLink(linkPath))
            throw std::runtime_error(linkPath + " exists and is not a stale board link; not replacing it");
        // A stale link is replaced in one step, by renaming a new link over it.
        const std::string fresh = linkPath + ".new-" + std::to_string(getpid());
        unlink(fresh.c_str());
        if (symlink(target.c_str(), fresh.c_str()) != 0) fail("symlink");
        if (rename(fresh.c_str(), linkPath.c_str()) != 0) {
            unlink(fresh.c_str());
            fail("rename");
        }
    }
    linked = target;
}

void SimulatedBoard::removeOwnLink() {
    if (!linkPath.empty() && !linked.empty() && linkTarget(linkPath) == linked) unlink(linkPath.c_str());
    linked.clear();
}

void SimulatedBoard::closePty() {
    if (master >= 0) ::close(master);
    if (slaveHolder >= 0) ::close(slaveHolder);
    master = slaveHolder = -1;
    pending.clear();
}

std::string SimulatedBoard::slavePath() const {
    std::lock_guard<std::mutex> lock(mutex);
    return slave;
}

bool SimulatedBoard::slaveSettings(termios& settings) const {
    std::lock_guard<std::mutex> lock(mutex);
    return slaveHolder >= 0 && tcgetattr(slaveHolder, &settings) == 0;
}

void SimulatedBoard::link(const std::string& path, LinkName name) {
    std::lock_guard<std::mutex> lock(mutex);
    removeOwnLink();
    linkPath = path;
    linkName = name;
    if (name == LinkName::holder) raiseHolder();
    try {
        placeLink();
    } catch (...) {
        linkPath.clear();
        throw;
    }
}

void SimulatedBoard::setResponder(Responder newResponder) {
    std::lock_guard<std::mutex> lock(mutex);
    responder = std::move(newResponder);
}

void SimulatedBoard::setBytePacing(std::chrono::microseconds newPerByte) {
    std::lock_guard<std::mutex> lock(mutex);
    perByte = newPerByte;
}

Bytes SimulatedBoard::received() const {
    std::lock_guard<std::mutex> lock(mutex);
    return receivedBytes;
}

std::vector<Frame> SimulatedBoard::frames() const {
    std::lock_guard<std::mutex> lock(mutex);
    return receivedFrames;
}

bool SimulatedBoard::waitForReceived(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return receivedBytes.size() >= count; });
}

void SimulatedBoard::clearReceived() {
    std::lock_guard<std::mutex> lock(mutex);
    receivedBytes.clear();
    receivedFrames.clear();
}

void SimulatedBoard::send(const Bytes& bytes) { writeToMaster(bytes); }

void SimulatedBoard::hangUp() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        closePty();
        // A vanished device takes its name along: a dangling link could meet
        // a pty that someone else opens later under the same number.
        removeOwnLink();
    }
    changed.notify_all();
    wake();
}

bool SimulatedBoard::isHungUp() const {
    std::lock_guard<std::mutex> lock(mutex);
    return master < 0;
}

bool SimulatedBoard::waitUntilHungUp(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return master < 0; });
}

void SimulatedBoard::reopen() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        removeOwnLink();
        closePty();
        openPty();
    }
    wake();
}

void SimulatedBoard::wake() {
    const char byte = 0;
    (void)!write(wakePipe[1], &byte, 1);
}

void SimulatedBoard::run() {
    // Paced bytes leave on time, not up to the default 50 us timer slack late.
    prctl(PR_SET_TIMERSLACK, 1);
    for (;;) {
        int fd;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping) return;
            fd = master;
        }
        pollfd fds[2] = {{wakePipe[0], POLLIN, 0}, {fd, POLLIN, 0}};
        if (poll(fds, fd >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) fail("poll");
        char drain[64];
        while (read(wakePipe[0], drain, sizeof drain) > 0) {
        }
        answerCompleteFrames();
    }
}

// Reads what has arrived, records it and answers every complete frame in turn.
void SimulatedBoard::answerCompleteFrames() {
    std::vector<std::pair<Frame, Responder>> toAnswer;
    std::chrono::microseconds pacing;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (master < 0) return;
        uint8_t buffer[512];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) return;
        receivedBytes.insert(receivedBytes.end(), buffer, buffer + n);
        pending.insert(pending.end(), buffer, buffer + n);
        changed.notify_all();
        for (;;) {
            while (!pending.empty() && pending[0] != frameStart[0]) pending.erase(pending.begin());
            if (pending.size() >= 2 && pending[1] != frameStart[1]) {
                pending.erase(pending.begin());
                continue;
            }
            if (pending.size() < 3 || pending.size() < frameLength(pending[2])) break;
            const auto end = pending.begin() + static_cast<std::ptrdiff_t>(frameLength(pending[2]));
            Frame frame(pending.begin(), end);
            pending.erase(pending.begin(), end);
            receivedFrames.push_back(frame);
            toAnswer.emplace_back(frame, responder);
        }
        pacing = perByte;
    }
    // A pty delivers a frame at once; a line would take the frame's wire
    // time, so the answer waits that long after arrival.
    auto frameEnd = std::chrono::steady_clock::now();
    for (auto& [frame, answer] : toAnswer) {
        frameEnd += pacing * frame.size();
        if (pacing.count() > 0 && !sleepUntilUnlessStopping(frameEnd)) return;
        play(answer(frame));
    }
}

void SimulatedBoard::play(const Reply& steps) {
    for (const Step& step : steps) {
        if (!sleepUnlessStopping(step.delay)) return;
        writeToMaster(step.bytes);
        if (step.hangUp) hangUp();
    }
}

void SimulatedBoard::writeToMaster(const Bytes& bytes) {
    std::chrono::microseconds pacing;
    {
        std::lock_guard<std::mutex> lock(mutex);
        pacing = perByte;
    }
    const size_t chunk = pacing.count() > 0 ? 1 : bytes.size();
    // Byte k is due k byte times after the start, however late a wake-up was.
    auto due = std::chrono::steady_clock::now();
    for (size_t sent = 0; sent < bytes.size();) {
        due += pacing;
        if (pacing.count() > 0 && !sleepUntilUnlessStopping(due)) return;
        std::unique_lock<std::mutex> lock(mutex);
        if (master < 0 || stopping) return;
        const ssize_t n = write(master, bytes.data() + sent, std::min(chunk, bytes.size() - sent));
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (errno == EAGAIN) {
            // The host's input queue is full: let it read before trying again.
            changed.wait_for(lock, std::chrono::milliseconds(1));
        } else {
            return;
        }
    }
}

bool SimulatedBoard::sleepUnlessStopping(std::chrono::nanoseconds duration) {
    return sleepUntilUnlessStopping(std::chrono::steady_clock::now() + duration);
}

bool SimulatedBoard::sleepUntilUnlessStopping(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex);
    return !changed.wait_until(lock, deadline, [&] { return stopping; });
}

}  // namespace simboard
