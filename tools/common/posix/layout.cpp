// SPDX-License-Identifier: MIT
#include "layout.h"

#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

bool existsInAnyForm(const std::string& path) {
    struct stat status {};
    return !path.empty() && lstat(path.c_str(), &status) == 0;
}

std::string absolute(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && value[0] == '/' ? value : "";
}

// The ':'-separated folders of text, empty parts left out.
std::vector<std::string> folders(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find(':', start), text.size());
        if (end > start) parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

ComRoute routeAt(const std::string& path, const char* via) {
    std::error_code error;
    const fs::path canonical = fs::canonical(path, error);
    std::string target = path;
    if (const fs::path link = fs::read_symlink(path, error); !error)
        target = (fs::path(path).parent_path() / link).lexically_normal().string();
    return {path, via, canonical.empty() ? std::string() : canonical.string(), target};
}

}  // namespace

DeviceLayout::DeviceLayout()
    : userDirectory(userAssignmentDirectory()),
      assignedDirectory(ZARBOLINK_ASSIGNED_DIR),
      prefix(ZARBOLINK_DEVICE_PREFIX),
      lockDirectories(folders(ZARBOLINK_LOCK_DIRS)) {}

std::string userAssignmentDirectory() {
    if (getauxval(AT_SECURE) != 0) return {};
    if (const std::string config = absolute("XDG_CONFIG_HOME"); !config.empty()) return config + "/zarbolink";
    if (const std::string home = absolute("HOME"); !home.empty()) return home + "/.config/zarbolink";
    return {};
}

std::string prefixPathFor(const DeviceLayout& layout, int number) { return layout.prefix + std::to_string(number - 1); }

std::string assignedPathFor(const DeviceLayout& layout, int number) {
    return layout.assignedDirectory + "/COM" + std::to_string(number);
}

std::string userPathFor(const DeviceLayout& layout, int number) {
    return layout.userDirectory.empty() ? std::string() : layout.userDirectory + "/COM" + std::to_string(number);
}

ComRoute routeOf(const DeviceLayout& layout, int number) {
    if (const std::string user = userPathFor(layout, number); existsInAnyForm(user)) return routeAt(user, "user");
    if (const std::string assigned = assignedPathFor(layout, number); existsInAnyForm(assigned))
        return routeAt(assigned, "assigned");
    if (const std::string prefixed = prefixPathFor(layout, number); existsInAnyForm(prefixed))
        return routeAt(prefixed, "prefix");
    return {};
}

bool runsWithRaisedPrivileges() {
    if (getauxval(AT_SECURE) != 0) return true;
    const char* sudoUid = std::getenv("SUDO_UID");
    return geteuid() == 0 && sudoUid != nullptr && std::string(sudoUid) != "0";
}
