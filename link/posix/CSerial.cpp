// SPDX-License-Identifier: MIT
// CSerial over termios. Which device "COMd" opens and when another program
// holds it is devicePolicy.h's to say. The line settings found at open are
// put back at close. Open allocates nothing.
#include "../CSerial.h"
#include "devicePolicy.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// The open device and what it found at open, for close to put back.
struct OpenDevice {
    int descriptor = -1;
    bool setExclusive = false;  // TIOCEXCL is ours to clear at close
    termios original{};         // the line settings found at open
    bool linesKnown = false;    // originalLines holds the modem lines found at open
    int originalLines = 0;
    bool setLowLatency = false;  // originalSerial is ours to put back at close
    serial_struct originalSerial{};
};

}  // namespace

struct CSerial::Port : OpenDevice {};

namespace {

int lastError() { return errno != 0 ? errno : EIO; }

// The library exports a function called close, and a plain close() call
// from inside it would bind to that export; the system call avoids the name.
void closeDescriptor(int descriptor) { syscall(SYS_close, descriptor); }

using devicePolicy::Path;

// The path that deviceName names (devicePolicy.h); false when deviceName is
// not "COM1".."COM9".
bool devicePath(const char* deviceName, Path& path) {
    const int number = CSerial::portNumberOf(deviceName);
    if (number == 0) return false;
    devicePolicy::routeOf(devicePolicy::builtLayout, number, path);
    return true;
}

// True when a living process other than this one holds a UUCP lock on
// device (named by its last component, the links followed) in any lock folder.
bool lockedByAnotherProgram(const char* device) {
    Path lock;
    for (size_t folder = 0; devicePolicy::lockFileIn(devicePolicy::builtLayout, folder, device, lock); ++folder) {
        pid_t pid = 0;
        if (lock[0] != '\0' && devicePolicy::readLockFile(lock.data(), pid) == devicePolicy::Lock::held) return true;
    }
    return false;
}

// Modem-line, exclusivity and driver ioctls are meaningless on a pseudo-terminal.
bool unsupportedOnThisDevice(int error) { return error == ENOTTY || error == EINVAL; }

// Takes the device for this process alone; setExclusive tells whether the
// TIOCEXCL flag was set here. Returns 0, EBUSY when another program holds the
// device, or the error of the failed call.
int takeExclusiveUse(int descriptor, bool& setExclusive) {
    setExclusive = false;
    // flock holds against every process, root included; TIOCEXCL adds the
    // kernel's own guard against other opens by unprivileged processes.
    if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) return lastError();
    // A program that holds the device with TIOCEXCL alone does not stop a
    // privileged open, so its flag is looked for here.
    int heldElsewhere = 0;
    if (ioctl(descriptor, TIOCGEXCL, &heldElsewhere) != 0 && !unsupportedOnThisDevice(errno)) return lastError();
    if (heldElsewhere != 0) return EBUSY;
    if (ioctl(descriptor, TIOCEXCL) == 0) {
        setExclusive = true;
    } else if (!unsupportedOnThisDevice(errno)) {
        return lastError();
    }
    return 0;
}

// Keeps in port what close must put back: the line settings and the modem
// lines. Returns 0 or the error of the failed call.
int32_t rememberLine(OpenDevice& port) {
    if (tcgetattr(port.descriptor, &port.original) != 0) return lastError();
    port.linesKnown = ioctl(port.descriptor, TIOCMGET, &port.originalLines) == 0;
    if (!port.linesKnown && !unsupportedOnThisDevice(errno)) return lastError();
    return 0;
}

// Asks the driver for low latency where it has the flag; keeps in port what
// close must put back. Returns 0 or the error of the failed call.
int32_t askForLowLatency(OpenDevice& port) {
    if (ioctl(port.descriptor, TIOCGSERIAL, &port.originalSerial) != 0)
        return unsupportedOnThisDevice(errno) ? 0 : lastError();
    if ((port.originalSerial.flags & ASYNC_LOW_LATENCY) != 0) return 0;
    serial_struct lowLatency = port.originalSerial;
    lowLatency.flags |= ASYNC_LOW_LATENCY;
    if (ioctl(port.descriptor, TIOCSSERIAL, &lowLatency) != 0) return unsupportedOnThisDevice(errno) ? 0 : lastError();
    port.setLowLatency = true;
    return 0;
}

// Puts back what port found at open: line settings, modem lines, the
// exclusivity and latency flags it set itself.
void restoreLine(const OpenDevice& port) {
    if (port.setLowLatency) ioctl(port.descriptor, TIOCSSERIAL, &port.originalSerial);
    tcsetattr(port.descriptor, TCSANOW, &port.original);
    // Only DTR and RTS are ever changed here, and only lowered.
    const int raised = port.originalLines & (TIOCM_DTR | TIOCM_RTS);
    if (port.linesKnown && raised != 0) ioctl(port.descriptor, TIOCMBIS, &raised);
    // Without this an unprivileged host could not reopen the port while the
    // device stays open elsewhere. Another program's flag is not ours to clear.
    if (port.setExclusive) ioctl(port.descriptor, TIOCNXCL);
}

// The descriptor of the port open in this process, for dropInForkedChild.
int* descriptorToDropInChild = nullptr;

// A child of fork() without exec must not share the port: it would answer
// the parent's board and keep the parent's lock alive after the parent's
// close. The child only closes its copy of the descriptor (the lock and the
// TIOCEXCL flag stay the parent's); its port then fails every call until it
// calls close. Only async-signal-safe calls may run here.
void dropInForkedChild() {
    if (descriptorToDropInChild == nullptr) return;
    closeDescriptor(*descriptorToDropInChild);
    *descriptorToDropInChild = -1;
    descriptorToDropInChild = nullptr;
}

// Registers dropInForkedChild once, on the first open that gets it
// registered; false when registering failed (the C library found no memory).
// An unloaded library's handlers are removed with it.
bool dropPortInForkedChildren() {
    static bool registered = false;
    if (!registered) registered = pthread_atfork(nullptr, nullptr, dropInForkedChild) == 0;
    return registered;
}

speed_t speedFor(uint32_t baudRate) {
    switch (baudRate) {
        case 1200: return B1200;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        default: return B0;
    }
}

tcflag_t characterSizeFor(uint32_t dataBits) {
    switch (dataBits) {
        case 5: return CS5;
        case 6: return CS6;
        case 7: return CS7;
        case 8: return CS8;
        default: return 0;
    }
}

enum : uint32_t { noParity = 0, oddParity = 1, evenParity = 2 };
enum : uint32_t { oneStopBit = 0, twoStopBits = 2 };

// Reads the terminal settings, lets change() edit them and applies them.
template <typename Change>
int32_t changeSettings(int descriptor, Change change) {
    termios settings{};
    if (tcgetattr(descriptor, &settings) != 0) return lastError();
    if (!change(settings)) return EINVAL;
    if (tcsetattr(descriptor, TCSANOW, &settings) != 0) return lastError();
    return 0;
}

using Nanoseconds = long long;
constexpr Nanoseconds nanosecondsPerMillisecond = 1000000;
constexpr Nanoseconds byteTimeAt9600 = 10 * 1000000000LL / 9600;  // 10 bits a byte

Nanoseconds now() {
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<Nanoseconds>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// The poll timeout that reaches the deadline: never early, so rounded up.
int pollMillisecondsUntil(Nanoseconds deadline) {
    const Nanoseconds left = deadline - now();
    return left > 0 ? static_cast<int>((left + nanosecondsPerMillisecond - 1) / nanosecondsPerMillisecond) : 0;
}

// Waits until the device has sent everything queued, or the deadline passes.
int32_t drainUntil(int descriptor, Nanoseconds deadline) {
    // tcdrain cannot be given a time limit, so the queue is watched instead.
    for (;;) {
        int queued = 0;
        if (ioctl(descriptor, TIOCOUTQ, &queued) != 0) return unsupportedOnThisDevice(errno) ? 0 : lastError();
        if (queued <= 0) return 0;
        const Nanoseconds left = deadline - now();
        if (left <= 0) return ETIMEDOUT;
        const Nanoseconds pause = std::min(left, static_cast<Nanoseconds>(queued) * byteTimeAt9600);
        const timespec interval{static_cast<time_t>(pause / 1000000000), static_cast<long>(pause % 1000000000)};
        nanosleep(&interval, nullptr);
    }
}

}  // namespace

int32_t CSerial::Open(const char* deviceName, uint32_t, uint32_t) {
    // The kernel sizes its own queues; the requested sizes need no setting.
    // The port's state is static, not allocated: a C host must get 1 or -101
    // from connect even when memory runs out, never an abort from the C++
    // runtime's handling of a failed allocation. One port per process.
    static Port storage;
    if (port != nullptr || storage.descriptor >= 0) return EBUSY;
    Path path;
    if (!devicePath(deviceName, path)) return ENOENT;
    if (!dropPortInForkedChildren()) return ENOMEM;
    // The lock is named after the device itself, where the name is a link.
    Path device;
    if (realpath(path.data(), device.data()) == nullptr) return lastError();
    if (lockedByAnotherProgram(device.data())) return EBUSY;
    const int descriptor = open(path.data(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return lastError();
    storage = Port{};
    storage.descriptor = descriptor;
    int32_t error = isatty(descriptor) ? takeExclusiveUse(descriptor, storage.setExclusive) : ENOTTY;
    if (error == 0) error = rememberLine(storage);
    if (error == 0) error = askForLowLatency(storage);
    if (error != 0) {
        if (storage.setExclusive) ioctl(descriptor, TIOCNXCL);
        closeDescriptor(descriptor);
        storage = Port{};
        return error;
    }
    port = &storage;
    descriptorToDropInChild = &port->descriptor;
    return 0;
}

int32_t CSerial::Setup(uint32_t baudRate, uint32_t dataBits, uint32_t parity, uint32_t stopBits) {
    if (port == nullptr) return invalidHandle;
    const speed_t speed = speedFor(baudRate);
    const tcflag_t characterSize = characterSizeFor(dataBits);
    if (speed == B0 || characterSize == 0 || parity > evenParity || (stopBits != oneStopBit && stopBits != twoStopBits))
        return EINVAL;
    return changeSettings(port->descriptor, [&](termios& settings) {
        // Raw: every byte value crosses unchanged, nothing is echoed,
        // translated or turned into a signal.
        settings.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IMAXBEL | INPCK);
        settings.c_oflag &= ~OPOST;
        settings.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOKE | ICANON | ISIG | IEXTEN);
        settings.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
        settings.c_cflag |= characterSize | CLOCAL | CREAD;
        if (parity != noParity) {
            settings.c_cflag |= PARENB | (parity == oddParity ? PARODD : 0);
            settings.c_iflag |= INPCK;
        }
        if (stopBits == twoStopBits) settings.c_cflag |= CSTOPB;
        return cfsetispeed(&settings, speed) == 0 && cfsetospeed(&settings, speed) == 0;
    });
}

int32_t CSerial::SetupHandshaking(uint32_t handshake) {
    if (port == nullptr) return invalidHandle;
    if (handshake != 0) return EINVAL;
    const int32_t error = changeSettings(port->descriptor, [](termios& settings) {
        settings.c_cflag &= ~CRTSCTS;
        settings.c_iflag &= ~(IXON | IXOFF | IXANY);
        return true;
    });
    if (error != 0) return error;
    const int lines = TIOCM_DTR | TIOCM_RTS;
    if (ioctl(port->descriptor, TIOCMBIC, &lines) != 0 && !unsupportedOnThisDevice(errno)) return lastError();
    return 0;
}

int32_t CSerial::SetupReadTimeouts(uint32_t readTimeouts) {
    if (port == nullptr) return invalidHandle;
    if (readTimeouts != 0) return EINVAL;
    return changeSettings(port->descriptor, [](termios& settings) {
        settings.c_cc[VMIN] = 0;
        settings.c_cc[VTIME] = 0;
        return true;
    });
}

int32_t CSerial::SetMask(uint32_t events) {
    // poll() watches for received characters only, which is all we offer.
    if (port == nullptr) return invalidHandle;
    return events == receivedCharacterEvent ? 0 : EINVAL;
}

int32_t CSerial::WaitEvent(uint32_t timeoutMs) {
    if (port == nullptr) return invalidHandle;
    const Nanoseconds deadline = now() + static_cast<Nanoseconds>(timeoutMs) * nanosecondsPerMillisecond;
    for (;;) {
        pollfd input{port->descriptor, POLLIN, 0};
        const int ready = poll(&input, 1, pollMillisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return lastError();
        if (ready == 0) return timedOut;
        // A hung-up or failed device must never look like an arrived byte.
        if (input.revents & (POLLHUP | POLLERR | POLLNVAL)) return EIO;
        return 0;
    }
}

namespace {

// Writes and drains the whole buffer by the deadline; ETIMEDOUT when the
// device stopped taking bytes (flow stopped, a wedged adapter).
int32_t writeUntil(int descriptor, const uint8_t* bytes, uint32_t length, Nanoseconds deadline) {
    for (uint32_t sent = 0; sent < length;) {
        const ssize_t n = write(descriptor, bytes + sent, length - sent);
        if (n > 0) {
            sent += static_cast<uint32_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            const int limit = pollMillisecondsUntil(deadline);
            if (limit == 0) return ETIMEDOUT;
            pollfd output{descriptor, POLLOUT, 0};
            if (poll(&output, 1, limit) < 0 && errno != EINTR) return lastError();
        } else if (n == 0 || errno != EINTR) {
            return n == 0 ? EIO : lastError();
        }
    }
    return drainUntil(descriptor, deadline);
}

}  // namespace

int32_t CSerial::Write(const void* data, uint32_t length) {
    if (port == nullptr) return invalidHandle;
    const int32_t error = writeUntil(port->descriptor, static_cast<const uint8_t*>(data), length,
                                     now() + Nanoseconds{writeTimeLimitMs(length)} * nanosecondsPerMillisecond);
    // The rest of a stuck frame must not reach the board later, glued to the next one.
    if (error == ETIMEDOUT) tcflush(port->descriptor, TCOFLUSH);
    return error;
}

int32_t CSerial::Read(void* buffer, uint32_t length, uint32_t* count) {
    *count = 0;
    if (port == nullptr) return invalidHandle;
    if (length == 0) return 0;
    const ssize_t n = read(port->descriptor, buffer, 1);
    if (n == 1) {
        *count = 1;
        return 0;
    }
    // With VMIN and VTIME at 0 an empty queue reads as 0 bytes, the same as
    // a hung-up device; the wait that follows an empty read tells them apart.
    if (n == 0 || errno == EAGAIN || errno == EINTR) return 0;
    return lastError();
}

int32_t CSerial::Close() {
    if (port == nullptr) return 0;
    // A forked child has dropped its copy of the descriptor already.
    if (port->descriptor >= 0) {
        restoreLine(*port);
        closeDescriptor(port->descriptor);
    }
    descriptorToDropInChild = nullptr;
    *port = Port{};
    port = nullptr;
    return 0;
}
