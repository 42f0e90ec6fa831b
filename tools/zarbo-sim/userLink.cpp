// SPDX-License-Identifier: MIT
#include "userLink.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "SimulatedBoard.h"
#include "devicePolicy.h"

namespace {

// Makes the folder and any missing parent, each of mode 0700.
void makeFolders(const std::string& folder) {
    // Starts after the root slash: /home/u/.config tries /home, /home/u, then the whole path,
    // where slash is npos.
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (mkdir(part.c_str(), 0700) == 0) {
            chmod(part.c_str(), 0700);  // whatever the umask took away
        } else if (errno != EEXIST) {
            throw std::runtime_error("cannot make " + part + ": " + std::strerror(errno));
        }
        if (slash == std::string::npos) return;
    }
}

}  // namespace

std::string userComPath(int number) {
    // The library's own rule, so that the link is made where it looks.
    devicePolicy::Path folder;
    if (!devicePolicy::userFolder(folder)) {
        if (devicePolicy::runsWithRaisedPrivileges())
            throw std::runtime_error(
                "--com links COMN for this user, which the library ignores in a process with raised privileges "
                "(setuid, capabilities, sudo); use --link PATH");
        throw std::runtime_error("--com needs XDG_CONFIG_HOME or HOME set to an absolute path");
    }
    makeFolders(folder.data());
    return folder.data() + std::string("/COM") + std::to_string(number);
}

std::string freeUserComPath(const std::string& path, int number) {
    struct stat status {};
    // lstat looks at the link itself; stat would fail on a dangling one and report the path free.
    if (lstat(path.c_str(), &status) != 0) return "";
    const std::string com = "COM" + std::to_string(number);
    if (!S_ISLNK(status.st_mode)) throw std::runtime_error(path + " exists and is not a link; not replacing it");
    char target[512];
    const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
    const std::string named = length > 0 ? std::string(target, static_cast<size_t>(length)) : "?";
    char device[PATH_MAX];
    // device is filled only when realpath succeeds, so only the branch for a live link may print
    // it.
    const bool dangling = realpath(path.c_str(), device) == nullptr;
    if (!dangling && !simboard::isStaleBoardLink(path))
        throw std::runtime_error(com + " is already assigned to " + device + " (" + path + "); not replacing it");
    // ENOENT means the link has gone meanwhile, which is the wanted result.
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        throw std::runtime_error("cannot remove " + path + ": " + std::strerror(errno));
    return (dangling ? "a dangling link to " : "a stale link to ") + named;
}
