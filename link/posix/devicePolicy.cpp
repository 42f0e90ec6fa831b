// SPDX-License-Identifier: MIT
#include "devicePolicy.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace devicePolicy {

namespace {

// Writes the parts one after the other into path; false when they do not fit.
bool compose(Path& path, std::initializer_list<const char*> parts) {
    size_t length = 0;
    path[0] = '\0';
    for (const char* part : parts) {
        const size_t partLength = std::strlen(part);
        // Strictly shorter, so that a byte is left for the NUL and size() - length never falls to
        // 0: with 96 bytes left, a part of 95 fits and one of 96 does not.
        if (partLength >= path.size() - length) {
            path[0] = '\0';
            return false;
        }
        std::memcpy(path.data() + length, part, partLength);
        length += partLength;
    }
    path[length] = '\0';
    return true;
}

// statx, not lstat: glibc exports lstat itself only from 2.33, and the
// wheel's library must load on older ones (statx is from 2.28).
bool existsInAnyForm(const Path& path) {
    struct statx status {};
    return path[0] != '\0' && statx(AT_FDCWD, path.data(), AT_SYMLINK_NOFOLLOW, 0, &status) == 0;
}

bool isAbsolute(const char* value) { return value != nullptr && value[0] == '/'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool runsWithRaisedPrivileges() {
    if (getauxval(AT_SECURE) != 0) return true;
    const char* sudoUid = getenv("SUDO_UID");
    // SUDO_UID=1000 with effective user 0 counts as raised. Root calling sudo ("0") keeps its own
    // assignments, and a leftover SUDO_UID means nothing to a process that is not root.
    return sudoUid != nullptr && std::strcmp(sudoUid, "0") != 0 && geteuid() == 0;
}

bool userFolder(Path& folder) {
    folder[0] = '\0';
    if (runsWithRaisedPrivileges()) return false;
    const char* config = getenv("XDG_CONFIG_HOME");
    // An absolute XDG_CONFIG_HOME settles the answer: when its path is too long, HOME is not
    // tried.
    if (isAbsolute(config)) return compose(folder, {config, "/zarbolink"});
    const char* home = getenv("HOME");
    return isAbsolute(home) && compose(folder, {home, "/.config/zarbolink"});
}

Via routeOf(const Layout& layout, int number, Path& path) {
    path[0] = '\0';
    if (number < 1 || number > 9) return Via::none;
    const char name[] = {'C', 'O', 'M', static_cast<char>('0' + number), '\0'};
    Path folder;
    if (userFolder(folder) && compose(path, {folder.data(), "/", name}) && existsInAnyForm(path)) return Via::user;
    if (compose(path, {layout.assignedDirectory, "/", name}) && existsInAnyForm(path)) return Via::assigned;
    // One digit is enough, as number is within 1..9 here: COM1 gives "0", COM9 gives "8".
    const char fallback[] = {static_cast<char>('0' + number - 1), '\0'};
    if (compose(path, {layout.prefix, fallback}) && existsInAnyForm(path)) return Via::prefix;
    return Via::none;
}

pid_t lockOwner(const char* content, size_t length) {
    size_t i = 0;
    while (i < length && content[i] == ' ') ++i;
    // In "  1234\n" the digits start at 2 and end at 6, and the newline takes i to the length 7,
    // so the text names 1234. Any other trailing byte leaves i short of the length, and the text
    // reading is dropped.
    const size_t digits = i;
    long pid = 0;
    // Leading zeros are allowed; past the largest PID the number names none
    // (it stops growing there, so that no length of digits overflows).
    for (; i < length && isDigit(content[i]); ++i) {
        if (pid <= largestPid) pid = pid * 10 + (content[i] - '0');
    }
    const size_t digitsEnd = i;
    while (i < length && (content[i] == '\n' || content[i] == ' ' || content[i] == '\r')) ++i;
    // Text goes first, so the four bytes "1234" mean PID 1234 and not a binary int.
    if (digitsEnd > digits && i == length) return pid <= largestPid ? static_cast<pid_t>(pid) : 0;
    int32_t binary = 0;
    if (length != sizeof binary) return 0;
    // Read in the machine's own byte order; memcpy because content need not be aligned for an
    // int32_t.
    std::memcpy(&binary, content, sizeof binary);
    return binary > 0 && binary <= largestPid ? binary : 0;
}

Lock readLockFile(const char* path, pid_t& pid) {
    pid = 0;
    const int descriptor = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0) return Lock::none;
    char content[64];
    const ssize_t length = read(descriptor, content, sizeof content);
    // The library exports a function called close; the system call avoids the name.
    syscall(SYS_close, descriptor);
    // A full buffer may hold only the start of a longer file, so its number could be cut short.
    if (length <= 0 || static_cast<size_t>(length) == sizeof content) return Lock::none;
    pid = lockOwner(content, static_cast<size_t>(length));
    // Must come before kill(), where PID 0 would address this process's own group.
    if (pid == 0) return Lock::none;
    if (pid == getpid()) return Lock::own;
    // EPERM: the process lives, under another user.
    return kill(pid, 0) == 0 || errno == EPERM ? Lock::held : Lock::stale;
}

bool lockFileIn(const Layout& layout, size_t index, const char* device, Path& lock) {
    lock[0] = '\0';
    const char* folder = layout.lockDirectories;
    for (;; ++folder) {
        const char* end = std::strchr(folder, ':');
        const size_t length = end != nullptr ? static_cast<size_t>(end - folder) : std::strlen(folder);
        // Empty parts name no folder.
        if (length > 0 && index-- == 0) {
            const char* name = std::strrchr(device, '/');
            name = name != nullptr ? name + 1 : device;
            Path folderPath;
            // Still true, with lock empty: false would end the caller's walk before the remaining
            // folders.
            if (length >= folderPath.size()) return true;
            std::memcpy(folderPath.data(), folder, length);
            folderPath[length] = '\0';
            compose(lock, {folderPath.data(), "/LCK..", name});
            return true;
        }
        if (end == nullptr) return false;
        // Stops on the ':', which the loop's ++folder then steps over.
        folder = end;
    }
}

size_t escapeText(const char* name, size_t length, char* out, size_t size) {
    if (size == 0) return 0;
    size_t written = 0;
    for (size_t i = 0; i < length; ++i) {
        // Unsigned, since a negative char would index outside hex below.
        const unsigned char c = static_cast<unsigned char>(name[i]);
        char shown[5];
        size_t shownLength = 1;
        if (c == '\\') {
            shown[0] = shown[1] = '\\';
            shownLength = 2;
        } else if (c >= 0x20 && c < 0x7f) {
            shown[0] = static_cast<char>(c);
        } else {
            constexpr char hex[] = "0123456789abcdef";
            shown[0] = '\\';
            shown[1] = 'x';
            shown[2] = hex[c >> 4];
            shown[3] = hex[c & 0xf];
            shownLength = 4;
        }
        // Stops before a piece that would not fit whole with the NUL, so no escape is cut in half:
        // with size 5, "ab" and byte 0x1b give "ab", as 2 + 4 >= 5.
        if (written + shownLength >= size) break;
        std::memcpy(out + written, shown, shownLength);
        written += shownLength;
    }
    out[written] = '\0';
    return written;
}

}  // namespace devicePolicy
