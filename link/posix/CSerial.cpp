// SPDX-License-Identifier: MIT
// CSerial over termios. "COMd" names ${ZARBOLINK_ASSIGNED_DIR}/COMd when that
// exists (zarbolink assign puts it there), else ${ZARBOLINK_DEVICE_PREFIX}(d-1),
// so COM1 is /dev/ttyS0 by default.
#include "../CSerial.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>

#ifndef ZARBOLINK_DEVICE_PREFIX
#define ZARBOLINK_DEVICE_PREFIX "/dev/ttyS"
#endif
#ifndef ZARBOLINK_ASSIGNED_DIR
#define ZARBOLINK_ASSIGNED_DIR "/dev/zarbolink"
#endif

struct CSerial::Port {
    int descriptor;
    bool setExclusive;  // TIOCEXCL is ours to clear at close
};

namespace {

int lastError() { return errno != 0 ? errno : EIO; }

// The library exports a function called close, and a plain close() call
// from inside it would bind to that export; the system call avoids the name.
void closeDescriptor(int descriptor) { syscall(SYS_close, descriptor); }

constexpr char assignedPrefix[] = ZARBOLINK_ASSIGNED_DIR "/COM";
constexpr char devicePrefix[] = ZARBOLINK_DEVICE_PREFIX;
// Either name with its digit and terminator; sized here so that Open allocates
// nothing for it.
using DevicePath = std::array<char, std::max(sizeof(assignedPrefix), sizeof(devicePrefix)) + 1>;

// Writes prefix, then digit, then the terminator into path.
void composePath(DevicePath& path, const char* prefix, size_t prefixLength, char digit) {
    std::memcpy(path.data(), prefix, prefixLength);
    path[prefixLength] = digit;
    path[prefixLength + 1] = '\0';
}

// Accepts exactly "COM" and one digit 1-9; anything else names no device.
// COMd is the assigned name when one exists, else the prefix followed by d-1.
bool devicePath(const char* deviceName, DevicePath& path) {
    if (std::strncmp(deviceName, "COM", 3) != 0 || deviceName[3] < '1' || deviceName[3] > '9' || deviceName[4] != '\0')
        return false;
    composePath(path, assignedPrefix, sizeof(assignedPrefix) - 1, deviceName[3]);
    if (access(path.data(), F_OK) == 0) return true;
    composePath(path, devicePrefix, sizeof(devicePrefix) - 1, static_cast<char>(deviceName[3] - 1));
    return true;
}

// Modem-line and exclusivity ioctls are meaningless on a pseudo-terminal.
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

// Registered once, on the first open; an unloaded library's handlers are
// removed with it.
void dropPortInForkedChildren() {
    static const bool registered = pthread_atfork(nullptr, nullptr, dropInForkedChild) == 0;
    (void)registered;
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

// A frame's wire time at 9600 baud plus a margin for a slow adapter; after
// that a write is taken to be stuck.
Nanoseconds writeTimeLimit(uint32_t length) {
    constexpr Nanoseconds margin = 1000 * nanosecondsPerMillisecond;
    return static_cast<Nanoseconds>(length) * byteTimeAt9600 + margin;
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
    if (port != nullptr) return EBUSY;
    DevicePath path;
    if (!devicePath(deviceName, path)) return ENOENT;
    const int descriptor = open(path.data(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return lastError();
    bool setExclusive = false;
    int32_t error = isatty(descriptor) ? takeExclusiveUse(descriptor, setExclusive) : ENOTTY;
    if (error == 0) {
        port = new (std::nothrow) Port{descriptor, setExclusive};
        if (port == nullptr) error = ENOMEM;
    }
    if (error == 0) {
        dropPortInForkedChildren();
        descriptorToDropInChild = &port->descriptor;
    }
    if (error != 0) {
        if (setExclusive) ioctl(descriptor, TIOCNXCL);
        closeDescriptor(descriptor);
    }
    return error;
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
                                     now() + writeTimeLimit(length));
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
    // Without this an unprivileged host could not reopen the port while the
    // device stays open elsewhere. Another program's flag is not ours to clear.
    if (port->setExclusive && port->descriptor >= 0) ioctl(port->descriptor, TIOCNXCL);
    if (port->descriptor >= 0) closeDescriptor(port->descriptor);
    descriptorToDropInChild = nullptr;
    delete port;
    port = nullptr;
    return 0;
}
