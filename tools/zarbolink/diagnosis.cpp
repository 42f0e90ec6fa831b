// SPDX-License-Identifier: MIT
#include "diagnosis.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "ports.h"
#include "zarbolink.h"

namespace fs = std::filesystem;

namespace {

// Turns a failed call on a COM port into a sentence for the user by looking at the device behind
// the port. The COM number is first resolved to a route with a path and a device. The locks on the
// device are then looked up, the path is opened on trial, and the errno or the state of the
// terminal picks the sentence. No state is kept between calls, so an answer describes the device
// at the moment of asking, which can differ from the moment the library failed.
std::string withCode(const std::string& sentence, int32_t result) {
    return sentence + " (" + std::to_string(result) + ")";
}

// "path", or "path (-> device)" when path is a link.
std::string named(const ComRoute& route) {
    if (route.device.empty() || route.device == route.path) return route.path;
    return route.path + " -> " + route.device;
}

std::string userName(uid_t uid) {
    // The entry is null for an id without an account, and the number is then shown instead.
    const passwd* entry = getpwuid(uid);
    return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

std::string groupName(gid_t gid) {
    const group* entry = getgrgid(gid);
    return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

std::string modeText(mode_t mode) {
    std::string text = "---------";
    const char letters[] = "rwx";
    for (int bit = 0; bit < 9; ++bit) {
        // Shifting 0400 right walks from the owner's read bit to the others' execute bit. For mode
        // 0660, bit 4 tests 0020 and writes letters[1], and the whole text becomes rw-rw----.
        if (mode & (0400 >> bit)) text[bit] = letters[bit % 3];
    }
    return text;
}

struct Holder {
    pid_t pid;
    std::string command;
};

std::string commandOf(const std::string& pid) {
    std::string command;
    std::getline(std::ifstream("/proc/" + pid + "/comm"), command);
    return command;
}

// The processes that hold a lock on device, from /proc/locks ("1: FLOCK
// ADVISORY WRITE pid major:minor:inode 0 EOF", device numbers in hex).
std::vector<Holder> lockHoldersOf(const std::string& device) {
    std::vector<Holder> holders;
    struct stat status {};
    // A device that cannot be examined yields no holders rather than an error, and the trial open
    // in openFailureInWords then tells the cause.
    if (stat(device.c_str(), &status) != 0) return holders;
    char file[64];
    // The text has to match the sixth field of /proc/locks character for character: device numbers
    // in hex with at least two digits, inode in decimal. Major 0, minor 5 and inode 123 give
    // 00:05:123.
    std::snprintf(file, sizeof file, "%02x:%02x:%lu", major(status.st_dev), minor(status.st_dev),
                  static_cast<unsigned long>(status.st_ino));
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string id, kind, mode, access, pid, lockedFile;
        if (!(fields >> id >> kind >> mode >> access >> pid >> lockedFile) || lockedFile != file || kind == "->")
            continue;
        // A process can hold more than one lock entry on the file; it is named once.
        const auto holder = static_cast<pid_t>(std::stol(pid));
        if (std::none_of(holders.begin(), holders.end(), [&](const Holder& known) { return known.pid == holder; }))
            holders.push_back({holder, commandOf(pid)});
    }
    return holders;
}

// The processes with a descriptor on device, as far as /proc lets us see.
std::vector<Holder> openersOf(const std::string& device) {
    std::vector<Holder> holders;
    std::error_code error;
    for (const fs::directory_entry& process : fs::directory_iterator("/proc", error)) {
        const std::string pid = process.path().filename().string();
        // Entries of /proc that are not all digits are not processes. This process is left out, so
        // that it does not name itself as the one in the way.
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(getpid())) continue;
        std::error_code unreadable;
        // With the error_code form, a process whose descriptors may not be read gives an empty
        // loop instead of an exception. Without privileges the list can therefore be incomplete.
        for (const fs::directory_entry& fd : fs::directory_iterator(process.path() / "fd", unreadable)) {
            std::error_code gone;
            // The link under fd names the opened file itself, so it is compared with the device
            // and not with a route path that may be a link. A descriptor closed meanwhile reads as
            // an empty path.
            if (fs::read_symlink(fd.path(), gone).string() != device) continue;
            holders.push_back({static_cast<pid_t>(std::stol(pid)), commandOf(pid)});
            break;
        }
    }
    return holders;
}

std::string inUse(const std::string& where, const std::vector<Holder>& holders) {
    if (holders.empty()) return where + " is in use by another program";
    std::string sentence = where + " is in use by process";
    // The first separator also completes the word before it: one holder gives "process 12 (a)",
    // two give "processes 12 (a), 34 (b)".
    const char* separator = holders.size() > 1 ? "es " : " ";
    for (const Holder& holder : holders) {
        sentence += separator + std::to_string(holder.pid) + " (" + holder.command + ")";
        separator = ", ";
    }
    return sentence;
}

std::string permissionDenied(const ComRoute& route) {
    struct stat status {};
    const std::string target = route.device.empty() ? route.path : route.device;
    // Even the owner and mode can be out of reach, and the sentence then does without them.
    if (stat(target.c_str(), &status) != 0) return "permission denied on " + named(route);
    const std::string group = groupName(status.st_gid);
    std::string sentence = "permission denied on " + named(route) + " (owner " + userName(status.st_uid) + ", group " +
                           group + ", mode " + modeText(status.st_mode) + ")";
    // Joining root or tty would give far more than this port.
    if (group == "root" || group == "tty") return sentence + ": ask the administrator to give it the group dialout";
    return sentence + ": `sudo usermod -aG " + group + " $USER`, then log out and in";
}

// Shared by openFailureInWords and reachesNoDevice, so that both draw the line between an absent
// device and an unusable one at the same place.
bool isMissingDevice(int error) { return error == ENOENT || error == ENXIO || error == ENODEV || error == EIO; }

// Whether another program keeps the terminal: its lock or its exclusive flag.
bool heldElsewhere(int descriptor) {
    // LOCK_NB makes the test return at once instead of waiting for the holder. A failure other
    // than EWOULDBLOCK says nothing about a holder and counts as not held.
    if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK;
    flock(descriptor, LOCK_UN);
    int exclusive = 0;
    // A privileged process can open a terminal despite its exclusive flag, so a successful open
    // does not rule the flag out and it is asked for here.
    return ioctl(descriptor, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

}  // namespace

std::string openFailureInWords(const DeviceLayout& layout, int port) {
    const ComRoute route = routeOf(layout, port);
    if (route.path.empty()) {
        return "no such device: neither " + assignedPathFor(layout, port) + " nor " + prefixPathFor(layout, port) +
               " exists; `zarbolink ports` lists the serial devices";
    }
    // The library locks the device it opens: a lock shows who holds it.
    const std::vector<Holder> holders = lockHoldersOf(route.device);
    for (const Holder& holder : holders) {
        if (holder.pid == getpid())
            return "already connected in this process: " + named(route) + " is open; close it first";
    }
    // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the port from
    // becoming this process's controlling terminal.
    const int descriptor = open(route.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        // Saved at once, because the calls that build the sentence can overwrite errno.
        const int error = errno;
        if (error == EACCES || error == EPERM) return permissionDenied(route);
        // An exclusive flag gives EBUSY without any lock entry, so the open descriptors are
        // searched when no lock holder is known.
        if (error == EBUSY) return inUse(named(route), holders.empty() ? openersOf(route.device) : holders);
        if (isMissingDevice(error))
            return "no such device: " + named(route) + " (" + std::strerror(error) +
                   "); `zarbolink ports` lists the serial devices";
        return "cannot open " + named(route) + ": " + std::strerror(error);
    }
    std::string sentence;
    if (!isatty(descriptor)) {
        sentence = named(route) + " is not a serial terminal";
    } else if (!holders.empty()) {
        sentence = inUse(named(route), holders);
    } else if (heldElsewhere(descriptor)) {
        sentence = inUse(named(route), openersOf(route.device));
    } else {
        sentence = "could not open " + named(route) + ", which is free now";
    }
    close(descriptor);
    return sentence;
}

bool reachesNoDevice(const DeviceLayout& layout, int port) {
    const ComRoute route = routeOf(layout, port);
    if (route.path.empty()) return true;
    const int descriptor = open(route.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor >= 0) close(descriptor);
    // errno still belongs to the failed open, as close runs only after a successful one. A refusal
    // such as EACCES or EBUSY gives false: there is a device, but it cannot be used now.
    return descriptor < 0 && isMissingDevice(errno);
}

std::string failureInWords(const DeviceLayout& layout, int port, int32_t result, bool firstExchange) {
    const std::string com = "COM" + std::to_string(port);
    if (result == ZARBOLINK_OPEN_FAILED) return withCode(com + ": " + openFailureInWords(layout, port), result);
    // Once an exchange has succeeded, the question whether the board is on this port no longer
    // helps, and the library's own text is used.
    if (result == ZARBOLINK_NO_REPLY && firstExchange) {
        const ComRoute route = routeOf(layout, port);
        return withCode("no reply from the board on " + com + " (" + (route.path.empty() ? "?" : route.path) +
                            "): is it switched on and on this port? `zarbolink find` looks on every port",
                        result);
    }
    return com + ": " + zarbolink_strerror(result);
}
