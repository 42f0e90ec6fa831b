// CSerial over termios. "COMd" names ${ZARBOLINK_ASSIGNED_DIR}/COMd when that
// exists (zarbolink assign puts it there), else ${ZARBOLINK_DEVICE_PREFIX}(d-1),
// so COM1 is /dev/ttyS0 by default.
#include "../CSerial.h"

#include <fcntl.h>
#include <poll.h>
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

int takeExclusiveUse(int descriptor) {
    // flock holds against every process, root included; TIOCEXCL adds the
    // kernel's own guard against other opens by unprivileged processes.
    if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) return lastError();
    if (ioctl(descriptor, TIOCEXCL) != 0 && !unsupportedOnThisDevice(errno)) return lastError();
    return 0;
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

long millisecondsSince(const timespec& start) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

}  // namespace

int32_t CSerial::Open(const char* deviceName, uint32_t, uint32_t) {
    // The kernel sizes its own queues; the requested sizes need no setting.
    if (port != nullptr) return EBUSY;
    DevicePath path;
    if (!devicePath(deviceName, path)) return ENOENT;
    const int descriptor = open(path.data(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return lastError();
    int32_t error = isatty(descriptor) ? takeExclusiveUse(descriptor) : ENOTTY;
    if (error == 0) {
        port = new (std::nothrow) Port{descriptor};
        if (port == nullptr) error = ENOMEM;
    }
    if (error != 0) closeDescriptor(descriptor);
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
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        const long left = static_cast<long>(timeoutMs) - millisecondsSince(start);
        pollfd input{port->descriptor, POLLIN, 0};
        const int ready = poll(&input, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return lastError();
        if (ready == 0) return timedOut;
        // A hung-up or failed device must never look like an arrived byte.
        if (input.revents & (POLLHUP | POLLERR | POLLNVAL)) return EIO;
        return 0;
    }
}

int32_t CSerial::Write(const void* data, uint32_t length) {
    if (port == nullptr) return invalidHandle;
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (uint32_t sent = 0; sent < length;) {
        const ssize_t n = write(port->descriptor, bytes + sent, length - sent);
        if (n > 0) {
            sent += static_cast<uint32_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            // The descriptor is non-blocking; wait without limit for room.
            pollfd output{port->descriptor, POLLOUT, 0};
            if (poll(&output, 1, -1) < 0 && errno != EINTR) return lastError();
        } else if (n == 0 || errno != EINTR) {
            return n == 0 ? EIO : lastError();
        }
    }
    while (tcdrain(port->descriptor) != 0) {
        if (errno != EINTR) return lastError();
    }
    return 0;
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
    // device stays open elsewhere.
    ioctl(port->descriptor, TIOCNXCL);
    closeDescriptor(port->descriptor);
    delete port;
    port = nullptr;
    return 0;
}
