// SPDX-License-Identifier: MIT
// A simulated board on the master side of a pseudo-terminal. The host opens
// the slave side as its serial device. The board records every byte it
// receives, cuts the stream into command frames and answers each frame with
// the reply its responder chooses.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct termios;

namespace simboard {

using Bytes = std::vector<uint8_t>;
using Frame = Bytes;

// One piece of a reply: wait, send the bytes, optionally hang up afterwards.
struct Step {
    std::chrono::milliseconds delay{0};
    Bytes bytes;
    bool hangUp = false;
};

// The board's answer to one frame; an empty reply is silence.
using Reply = std::vector<Step>;
using Responder = std::function<Reply(const Frame&)>;

// Frames carrying a parameter byte are four bytes long, the rest three.
size_t frameLength(uint8_t command);

Reply reply(Bytes bytes, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
Reply silence();
Reply hangUp();
// The reply a healthy board gives: header and 0xAA, header alone, or header
// and a two-byte value, as the command's reply form demands.
Reply properReply(const Frame& frame, uint16_t sensorValue = 0);
// Answers the n-th frame with the n-th reply, then stays silent.
Responder scripted(std::vector<Reply> replies);

// How a board's link names its device.
enum class LinkName {
    device,  // the pseudo-terminal itself, /dev/pts/N
    // The board's own descriptor of it, /proc/PID/fd/N: the name dies with
    // the process however it ends, so a link it leaves never leads to a
    // terminal that another program opens later under the same number.
    holder,
};

// Whether the link at path was left by a board that is gone: it names a
// pseudo-terminal that no longer exists, or a holder's name whose process
// has ended, or whose PID another program (by its name) has taken since.
bool isStaleBoardLink(const std::string& path);

class SimulatedBoard {
public:
    explicit SimulatedBoard(Responder responder = [](const Frame& f) { return properReply(f); });
    ~SimulatedBoard();
    SimulatedBoard(const SimulatedBoard&) = delete;
    SimulatedBoard& operator=(const SimulatedBoard&) = delete;

    std::string slavePath() const;
    // The line settings of the slave side as the host left them.
    bool slaveSettings(termios& settings) const;
    // Keeps a symlink at linkPath pointing at the current slave by the given
    // name, also after reopen(). Creates it only where nothing stands, or
    // over a stale board link (isStaleBoardLink); throws std::runtime_error
    // when something else is there. The link is removed (at hang-up, reopen,
    // destruction) only while it still names this board's device.
    void link(const std::string& linkPath, LinkName name = LinkName::device);

    void setResponder(Responder responder);
    // Paces outgoing bytes as a real line would (about 1042 us a byte at 9600 baud)
    // and waits for an incoming frame's own wire time before answering it.
    void setBytePacing(std::chrono::microseconds perByte);

    Bytes received() const;
    std::vector<Frame> frames() const;
    bool waitForReceived(size_t count, std::chrono::milliseconds timeout) const;
    void clearReceived();

    // Sends bytes now, outside any reply.
    void send(const Bytes& bytes);
    // Closes the master side and removes the link: the device vanishes under the host.
    void hangUp();
    bool isHungUp() const;
    // Waits until the board has hung up (a reply's hang-up step runs on the
    // board's thread, possibly after the host's call has ended); false when
    // it has not within the timeout.
    bool waitUntilHungUp(std::chrono::milliseconds timeout) const;
    // A fresh pseudo-terminal after a hang-up; the link comes back and follows it.
    void reopen();

private:
    void openPty();
    void raiseHolder();
    void placeLink();
    void removeOwnLink();
    void closePty();
    void run();
    void answerCompleteFrames();
    void play(const Reply& reply);
    void writeToMaster(const Bytes& bytes);
    bool sleepUnlessStopping(std::chrono::nanoseconds duration);
    bool sleepUntilUnlessStopping(std::chrono::steady_clock::time_point deadline);
    void wake();

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    Responder responder;
    std::chrono::microseconds perByte{0};
    int master = -1;
    int slaveHolder = -1;  // keeps the slave side alive between host sessions
    int wakePipe[2] = {-1, -1};
    std::string slave;
    std::string linkPath;
    LinkName linkName = LinkName::device;
    std::string linked;  // what the link was made to name
    Bytes receivedBytes;
    Bytes pending;
    std::vector<Frame> receivedFrames;
    bool stopping = false;
    std::thread worker;
};

}  // namespace simboard
