// SPDX-License-Identifier: MIT
#include "diagnosis.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "deviceCheck.h"
#include "devicePolicy.h"
#include "zarbolink.h"

namespace fs = std::filesystem;

namespace {

std::string comName(int port) { return "COM" + std::to_string(port); }

// "path", or "path -> device" when path is a link.
std::string named(const ComRoute& route) {
    const std::string& device = route.device.empty() ? route.target : route.device;
    if (device == route.path) return route.path;
    return route.path + " -> " + device;
}

std::string userName(uid_t uid) {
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
        if (mode & (0400 >> bit)) text[bit] = letters[bit % 3];
    }
    return text;
}

struct Holder {
    pid_t pid;
    std::string command;
};

// The process's name as a terminal may show it: any user sets a name to any
// bytes, escape sequences included.
std::string commandOf(pid_t pid) {
    std::string command;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), command);
    char shown[4 * 16 + 1];  // the kernel keeps at most 15 bytes of a name
    devicePolicy::escapeText(command.data(), std::min<size_t>(command.size(), 16), shown, sizeof shown);
    return shown;
}

void addHolder(std::vector<Holder>& holders, pid_t pid) {
    if (std::none_of(holders.begin(), holders.end(), [&](const Holder& known) { return known.pid == pid; }))
        holders.push_back({pid, commandOf(pid)});
}

struct UucpLock {
    Holder holder;
    std::string file;
};

// The living process other than this one whose UUCP lock file
// (LCK..<device name>) stands in a lock folder, as the library reads it.
std::optional<UucpLock> uucpLockOf(const DeviceLayout& layout, const std::string& device) {
    std::string folders;
    for (const std::string& folder : layout.lockDirectories) folders += (folders.empty() ? "" : ":") + folder;
    const devicePolicy::Layout policy{layout.assignedDirectory.c_str(), layout.prefix.c_str(), folders.c_str()};
    devicePolicy::Path lock;
    for (size_t index = 0; devicePolicy::lockFileIn(policy, index, device.c_str(), lock); ++index) {
        pid_t pid = 0;
        if (lock[0] != '\0' && devicePolicy::readLockFile(lock.data(), pid) == devicePolicy::Lock::held)
            return UucpLock{{pid, commandOf(pid)}, lock.data()};
    }
    return std::nullopt;
}

// The processes that hold a lock on device, from /proc/locks ("1: FLOCK
// ADVISORY WRITE pid major:minor:inode 0 EOF", device numbers in hex).
std::vector<Holder> lockHoldersOf(const std::string& device) {
    std::vector<Holder> holders;
    struct stat status {};
    if (stat(device.c_str(), &status) != 0) return holders;
    char file[64];
    std::snprintf(file, sizeof file, "%02x:%02x:%lu", major(status.st_dev), minor(status.st_dev),
                  static_cast<unsigned long>(status.st_ino));
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string id, kind, mode, access, lockedFile;
        long pid = 0;
        if (!(fields >> id >> kind >> mode >> access >> pid >> lockedFile) || lockedFile != file || kind == "->")
            continue;
        // A process can hold more than one lock entry on the file (flock and lockf); it is named once.
        addHolder(holders, static_cast<pid_t>(pid));
    }
    return holders;
}

// The other processes with a descriptor on device, as far as /proc lets us
// see, by PID.
std::vector<Holder> openersOf(const std::string& device) {
    std::vector<Holder> holders;
    std::error_code error;
    for (const fs::directory_entry& process : fs::directory_iterator("/proc", error)) {
        const std::string pid = process.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(getpid())) continue;
        std::error_code unreadable;
        for (const fs::directory_entry& fd : fs::directory_iterator(process.path() / "fd", unreadable)) {
            std::error_code gone;
            if (fs::read_symlink(fd.path(), gone).string() != device) continue;
            addHolder(holders, static_cast<pid_t>(std::stol(pid)));
            break;
        }
    }
    std::sort(holders.begin(), holders.end(), [](const Holder& a, const Holder& b) { return a.pid < b.pid; });
    return holders;
}

std::string inUse(const std::string& where, const std::vector<Holder>& holders) {
    if (holders.empty()) return where + " is in use by another program";
    std::string sentence = where + " is in use by process";
    const char* separator = holders.size() > 1 ? "es " : " ";
    for (const Holder& holder : holders) {
        sentence += separator + std::to_string(holder.pid) + " (" + holder.command + ")";
        separator = ", ";
    }
    return sentence;
}

std::string lockedInWords(int port, const UucpLock& lock) {
    return comName(port) + " is in use by PID " + std::to_string(lock.holder.pid) + " (" + lock.holder.command +
           "), which holds " + lock.file;
}

// The fix for a device of group that this user may not open.
std::string accessFix(const std::string& group) {
    // Joining root or tty would give far more than this port.
    if (group == "root" || group == "tty") return "ask the administrator to give it the group dialout";
    return "`sudo usermod -aG " + group + " $USER`, then log out and in";
}

std::string permissionDenied(const ComRoute& route) {
    struct stat status {};
    if (stat(route.device.c_str(), &status) != 0) return "permission denied on " + named(route);
    const std::string group = groupName(status.st_gid);
    return "permission denied on " + named(route) + " (owner " + userName(status.st_uid) + ", group " + group +
           ", mode " + modeText(status.st_mode) + "): " + accessFix(group);
}

// Whether device is a ttyS node without a UART behind it (sysfs shows port
// type 0): the kernel makes such nodes, and opening one fails.
bool isTtySWithoutUart(const DeviceLayout& layout, const std::string& device) {
    const std::string name = fs::path(device).filename().string();
    if (name.rfind("ttyS", 0) != 0) return false;
    std::string type;
    std::getline(std::ifstream(layout.sysfsRoot + "/class/tty/" + name + "/type"), type);
    return type == "0";
}

std::string noSuchDevice(const DeviceLayout& layout, int port) {
    std::string names;
    if (const std::string user = userPathFor(layout, port); !user.empty()) names = user + ", ";
    return comName(port) + ": no such device: neither " + names + assignedPathFor(layout, port) + " nor " +
           prefixPathFor(layout, port) + " exists; `zarbolink ports` lists the serial devices";
}

// Why the device behind route, which exists, does not open, found without
// opening it: opening a terminal raises DTR and RTS, which can reset a board
// or wake a modem.
std::string whyNotOpened(const DeviceLayout& layout, const ComRoute& route, const std::vector<Holder>& holders) {
    struct stat status {};
    if (stat(route.device.c_str(), &status) != 0) return "cannot open " + named(route) + ": " + std::strerror(errno);
    if (!S_ISCHR(status.st_mode) || !isTerminal(layout, status.st_rdev))
        return named(route) + " is not a serial terminal";
    if (access(route.device.c_str(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM))
        return permissionDenied(route);
    if (!holders.empty()) return inUse(named(route), holders);
    if (const std::vector<Holder> openers = openersOf(route.device); !openers.empty())
        return inUse(named(route), openers);
    if (isTtySWithoutUart(layout, route.device))
        return "no such device: " + named(route) +
               " (no UART stands behind it); `zarbolink ports` lists the serial devices";
    return "could not open " + named(route) + ", which is free now";
}

}  // namespace

std::string openFailureInWords(const DeviceLayout& layout, int port) {
    if (port < 1 || port > 9) return comName(port) + ": no such port: the library reaches COM1 to COM9";
    const ComRoute route = routeOf(layout, port);
    if (route.path.empty()) return noSuchDevice(layout, port);
    // An assigned name never falls back: its device is the one meant.
    if (route.device.empty() && route.via != "prefix")
        return comName(port) + " is assigned to " + route.target + ", which is not present (" + route.path +
               "); `zarbolink ports` lists the serial devices";
    if (route.device.empty())
        return comName(port) + ": no such device: " + named(route) + "; `zarbolink ports` lists the serial devices";
    if (const auto lock = uucpLockOf(layout, route.device)) return lockedInWords(port, *lock);
    // The library locks the device it opens: a lock shows who holds it.
    const std::vector<Holder> holders = lockHoldersOf(route.device);
    for (const Holder& holder : holders) {
        if (holder.pid == getpid())
            return comName(port) + ": already connected in this process: " + named(route) + " is open; close it first";
    }
    return comName(port) + ": " + whyNotOpened(layout, route, holders);
}

std::string holderInWords(const DeviceLayout& layout, int port) {
    const ComRoute route = routeOf(layout, port);
    if (route.device.empty()) return {};
    if (const auto lock = uucpLockOf(layout, route.device)) return lockedInWords(port, *lock);
    std::vector<Holder> holders = lockHoldersOf(route.device);
    holders.erase(std::remove_if(holders.begin(), holders.end(), [](const Holder& h) { return h.pid == getpid(); }),
                  holders.end());
    return holders.empty() ? std::string() : comName(port) + ": " + inUse(named(route), holders);
}

std::string accessInWords(const std::string& device) {
    struct stat status {};
    if (access(device.c_str(), R_OK | W_OK) == 0 || stat(device.c_str(), &status) != 0) return {};
    const std::string group = groupName(status.st_gid);
    return "you cannot open " + device + " yet (owner " + userName(status.st_uid) + ", group " + group + ", mode " +
           modeText(status.st_mode) + "): " + accessFix(group);
}

bool reachesNoDevice(const DeviceLayout& layout, int port) {
    const ComRoute route = routeOf(layout, port);
    if (route.path.empty()) return true;
    if (route.device.empty()) return route.via == "prefix";
    return isTtySWithoutUart(layout, route.device);
}

std::string portAboveNineInWords(int) { return {}; }

std::string routeInWords(const DeviceLayout& layout, int port) {
    const ComRoute route = routeOf(layout, port);
    if (route.path.empty()) return "(not under " + layout.prefix + ")";
    if (route.device.empty() || route.device == route.path) return route.path;
    return route.path + " -> " + route.device;
}

std::string failureInWords(const DeviceLayout& layout, int port, int32_t result, bool firstExchange) {
    const std::string com = comName(port);
    if (result == ZARBOLINK_OPEN_FAILED) return openFailureInWords(layout, port) + " (" + std::to_string(result) + ")";
    if (result == ZARBOLINK_NO_REPLY && firstExchange) {
        const ComRoute route = routeOf(layout, port);
        return "no reply from the board on " + com + " (" + (route.path.empty() ? "?" : route.path) +
               "): is it switched on and on this port? `zarbolink find` looks on every port (" +
               std::to_string(result) + ")";
    }
    return com + ": " + zarbolink_strerror(result);
}
