/*
 * Tries the names a prefix gives the numbers 1 to 9 and keeps those that lead to a character
 * device. listPorts builds each name with devicePathFor and resolves its links, and byIdNameOf
 * compares that resolved path with the resolved entries of the by-id folder. A link target is
 * recorded only where the name is itself a link.
 */
#include "ports.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace {

std::string resolvedPath(const fs::path& path) {
    std::error_code error;
    const fs::path resolved = fs::canonical(path, error);
    return error ? std::string() : resolved.string();
}

// udev's stable names are symlinks to the device; find the one behind ours.
std::string byIdNameOf(const std::string& device, const std::string& byIdDirectory) {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(byIdDirectory, error)) {
        if (resolvedPath(entry.path()) == device) return entry.path().string();
    }
    return {};
}

}  // namespace

// COM numbers count from 1, devices from 0: the prefix /dev/ttyS with number 3 gives /dev/ttyS2.
std::string devicePathFor(const std::string& prefix, int number) { return prefix + std::to_string(number - 1); }

std::vector<PortEntry> listPorts(const std::string& prefix, const std::string& byIdDirectory) {
    std::vector<PortEntry> ports;
    for (int number = 1; number <= 9; ++number) {
        const std::string path = devicePathFor(prefix, number);
        std::error_code error;
        if (!fs::is_character_file(path, error)) continue;
        const std::string device = resolvedPath(path);
        const std::string target = fs::is_symlink(fs::symlink_status(path, error)) ? device : std::string();
        ports.push_back({number, path, target, byIdNameOf(device, byIdDirectory)});
    }
    return ports;
}
