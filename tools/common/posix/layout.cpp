// SPDX-License-Identifier: MIT
#include "layout.h"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <tuple>

#include "devicePolicy.h"
#include "library.h"

namespace fs = std::filesystem;

namespace {

// The ':'-separated folders of text, empty parts left out.
std::vector<std::string> folders(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    // For "/a::/b" the parts end at 2, 3 and 6: the middle one is empty and dropped, and start
    // becomes 7, past the size of 6, which ends the loop.
    while (start <= text.size()) {
        const size_t end = std::min(text.find(':', start), text.size());
        if (end > start) parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The reverse of folders: devicePolicy takes the lock folders as one ':'-separated string.
std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : ":") + part;
    return text;
}

// Describes a path already chosen. When canonical fails, as on a dangling link, device stays empty
// but target still tells where the link points.
ComRoute routeAt(const std::string& path, const char* via) {
    std::error_code error;
    const fs::path canonical = fs::canonical(path, error);
    std::string target = path;
    // Fails when path is no link, and target then stays path. A relative link counts from its own
    // folder: ../ttyUSB0 read at /a/b/COM3 becomes /a/ttyUSB0, while an absolute one replaces the
    // folder.
    if (const fs::path link = fs::read_symlink(path, error); !error)
        target = (fs::path(path).parent_path() / link).lexically_normal().string();
    return {path, via, canonical.empty() ? std::string() : canonical.string(), target};
}

// The library whose folders the tools describe: the file of the one loaded
// (the loader's own search may have found it), else the one they would load.
std::string describedLibrary() {
    // dladdr tells which file holds the code of ping, and so the path the library was really
    // loaded from.
    Dl_info info{};
    if (const ZarboLink* library = loadedLibrary();
        library != nullptr && dladdr(reinterpret_cast<void*>(library->ping), &info) != 0 && info.dli_fname != nullptr)
        return info.dli_fname;
    return defaultLibrary();
}

// The text of the layout record in the file at `library` (devicePolicy.h):
// what follows the marker, up to its NUL, the file's end or
// layoutRecordLimit bytes; false when no marker ends within the first
// layoutScanLimit bytes or the file cannot be read. Reads a chunk at a time.
bool layoutRecordIn(const std::string& library, std::string& record) {
    constexpr size_t chunk = 64 << 10;
    const std::string_view marker = ZARBOLINK_LAYOUT_MARKER;
    std::ifstream file(library, std::ios::binary);
    std::string window;  // the bytes read and not yet passed, from `offset` in the file
    size_t offset = 0;
    size_t start = std::string::npos;
    while (start == std::string::npos && file && offset + window.size() < devicePolicy::layoutScanLimit) {
        const size_t had = window.size();
        window.resize(had + std::min(chunk, devicePolicy::layoutScanLimit - (offset + had)));
        file.read(window.data() + had, static_cast<std::streamsize>(window.size() - had));
        window.resize(had + static_cast<size_t>(file.gcount()));
        start = window.find(marker);
        if (start == std::string::npos && window.size() >= marker.size()) {
            // Only the bytes where a marker may still begin are kept.
            const size_t passed = window.size() - (marker.size() - 1);
            offset += passed;
            window.erase(0, passed);
        }
    }
    if (start == std::string::npos) return false;
    record = window.substr(start + marker.size(), devicePolicy::layoutRecordLimit);
    if (record.size() < devicePolicy::layoutRecordLimit && file) {
        std::string rest(devicePolicy::layoutRecordLimit - record.size(), '\0');
        file.read(rest.data(), static_cast<std::streamsize>(rest.size()));
        record.append(rest.data(), static_cast<size_t>(file.gcount()));
    }
    record.resize(std::min(record.find('\0'), record.size()));
    return true;
}

}  // namespace

DeviceLayout::DeviceLayout()
    : userDirectory(userAssignmentDirectory()),
      // Only where the library carries no record of its own (not one of
      // ours, or older): the folders these tools were built with.
      assignedDirectory(ZARBOLINK_ASSIGNED_DIR),
      prefix(ZARBOLINK_DEVICE_PREFIX),
      lockDirectories(folders(ZARBOLINK_LOCK_DIRS)) {
    // The result can be ignored: on false the built-in folders set above stand. The record never
    // changes userDirectory.
    readLibraryLayout(describedLibrary(), *this);
}

bool readLibraryLayout(const std::string& library, DeviceLayout& layout) {
    std::string content;
    if (!layoutRecordIn(library, content)) return false;
    const size_t end = content.size();
    std::string assigned, prefix, locks;
    bool complete[3] = {};
    size_t line = 0;
    while (line < end) {
        const size_t lineEnd = std::min(content.find('\n', line), end);
        const std::string text = content.substr(line, lineEnd - line);
        for (auto [key, value, index] :
             {std::tuple{"assigned=", &assigned, 0}, {"prefix=", &prefix, 1}, {"locks=", &locks, 2}}) {
            if (text.rfind(key, 0) == 0) {
                *value = text.substr(std::char_traits<char>::length(key));
                complete[index] = true;
            }
        }
        line = lineEnd + 1;
    }
    if (!complete[0] || !complete[1] || !complete[2]) return false;
    layout.assignedDirectory = assigned;
    layout.prefix = prefix;
    layout.lockDirectories = folders(locks);
    return true;
}

void takeLibraryLayout(const std::string& library, const std::vector<std::string>& givenOptions, DeviceLayout& layout) {
    // Read into a copy, so that folders set by options survive and only the others are taken over.
    DeviceLayout chosen = layout;
    if (!readLibraryLayout(library, chosen)) return;
    auto given = [&](const char* option) {
        return std::find(givenOptions.begin(), givenOptions.end(), option) != givenOptions.end();
    };
    if (!given("--assigned-dir")) layout.assignedDirectory = chosen.assignedDirectory;
    if (!given("--prefix")) layout.prefix = chosen.prefix;
    if (!given("--lock-dir")) layout.lockDirectories = chosen.lockDirectories;
}

std::string userAssignmentDirectory() {
    devicePolicy::Path folder;
    return devicePolicy::userFolder(folder) ? folder.data() : "";
}

// COM numbers start at 1 and the device numbers at 0: COM3 with the prefix /dev/ttyS is
// /dev/ttyS2.
std::string prefixPathFor(const DeviceLayout& layout, int number) { return layout.prefix + std::to_string(number - 1); }

std::string assignedPathFor(const DeviceLayout& layout, int number) {
    return layout.assignedDirectory + "/COM" + std::to_string(number);
}

std::string userPathFor(const DeviceLayout& layout, int number) {
    return layout.userDirectory.empty() ? std::string() : layout.userDirectory + "/COM" + std::to_string(number);
}

ComRoute routeOf(const DeviceLayout& layout, int number) {
    // Needs a name of its own: folders below keeps only pointers into this string and layout,
    // which must outlive the call to routeOf.
    const std::string locks = joined(layout.lockDirectories);
    const devicePolicy::Layout folders{layout.assignedDirectory.c_str(), layout.prefix.c_str(), locks.c_str()};
    devicePolicy::Path path;
    switch (devicePolicy::routeOf(folders, number, path)) {
        case devicePolicy::Via::user: return routeAt(path.data(), "user");
        case devicePolicy::Via::assigned: return routeAt(path.data(), "assigned");
        case devicePolicy::Via::prefix: return routeAt(path.data(), "prefix");
        case devicePolicy::Via::none: break;
    }
    // The empty path is how callers recognize that no name exists for this number.
    return {};
}

bool runsWithRaisedPrivileges() { return devicePolicy::runsWithRaisedPrivileges(); }
