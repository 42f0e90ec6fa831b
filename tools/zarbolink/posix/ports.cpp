// SPDX-License-Identifier: MIT
#include "ports.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace fs = std::filesystem;

namespace {

std::string resolvedPath(const fs::path& path) {
    std::error_code error;
    const fs::path resolved = fs::canonical(path, error);
    return error ? std::string() : resolved.string();
}

bool isCharacterDevice(const std::string& path) {
    std::error_code error;
    return fs::is_character_file(path, error);
}

// The first line of a sysfs attribute, empty when it cannot be read.
std::string attribute(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// One of the serial families followed by a number: ttyS0, ttyUSB12, rfcomm0.
// (No std::regex: GCC 12 warns inside <regex> under the sanitizers.)
bool isSerialName(const std::string& name) {
    for (const std::string_view family : {"ttyS", "ttyUSB", "ttyACM", "ttyAMA", "rfcomm"}) {
        if (name.size() <= family.size() || name.compare(0, family.size(), family) != 0) continue;
        return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(family.size()), name.end(),
                           [](char c) { return c >= '0' && c <= '9'; });
    }
    return false;
}

// A ttyS node exists for every possible UART; type 0 means none is there.
bool isPresent(const fs::path& ttyEntry, const std::string& name) {
    if (name.rfind("ttyS", 0) != 0) return true;
    const std::string type = attribute(ttyEntry / "type");
    return !type.empty() && type != "0";
}

// The USB device above the tty in sysfs, the first parent with an idVendor.
std::optional<UsbIdentity> usbIdentityOf(const fs::path& ttyEntry, const std::string& sysfsRoot) {
    const std::string root = resolvedPath(sysfsRoot);
    fs::path directory = resolvedPath(ttyEntry);
    while (!directory.empty() && directory.string().size() > root.size()) {
        if (fs::exists(directory / "idVendor")) {
            return UsbIdentity{attribute(directory / "idVendor"), attribute(directory / "idProduct"),
                               attribute(directory / "manufacturer"), attribute(directory / "product"),
                               attribute(directory / "serial")};
        }
        directory = directory.parent_path();
    }
    return std::nullopt;
}

// The name of a device under /dev that sysfs lists: the resolved node where it
// exists, else the plain name.
std::string deviceNameOf(const std::string& ttyName) {
    const std::string path = "/dev/" + ttyName;
    const std::string resolved = resolvedPath(path);
    return resolved.empty() ? path : resolved;
}

}  // namespace

std::string byIdNameOf(const DeviceLayout& layout, const std::string& device) {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(layout.byIdDirectory, error)) {
        // udev's links are relative (../../ttyUSB0); a device that is gone
        // still matches by the name the link holds.
        std::error_code unreadable;
        const fs::path target = fs::read_symlink(entry.path(), unreadable);
        const std::string named = (entry.path().parent_path() / target).lexically_normal().string();
        if (resolvedPath(entry.path()) == device || (!unreadable && named == device)) return entry.path().string();
    }
    return {};
}

std::optional<UsbIdentity> usbIdentityOfDevice(const DeviceLayout& layout, const std::string& device) {
    struct stat status {};
    if (stat(device.c_str(), &status) != 0 || !S_ISCHR(status.st_mode)) return std::nullopt;
    const std::string numbers = std::to_string(major(status.st_rdev)) + ":" + std::to_string(minor(status.st_rdev));
    return usbIdentityOf(fs::path(layout.sysfsRoot) / "dev/char" / numbers, layout.sysfsRoot);
}

std::vector<SerialDevice> listSerialDevices(const DeviceLayout& layout) {
    std::vector<SerialDevice> devices;
    std::error_code error;
    std::vector<fs::path> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(layout.sysfsRoot) / "class/tty", error)) {
        const std::string name = entry.path().filename().string();
        if (isSerialName(name) && isPresent(entry.path(), name)) entries.push_back(entry.path());
    }
    // ttyS2 before ttyS10: by kind, then by number.
    auto sortKey = [](const fs::path& entry) {
        const std::string name = entry.filename().string();
        const size_t digits = name.find_first_of("0123456789");
        return std::make_pair(name.substr(0, digits), std::stol(name.substr(digits)));
    };
    std::sort(entries.begin(), entries.end(),
              [&](const fs::path& a, const fs::path& b) { return sortKey(a) < sortKey(b); });
    for (const fs::path& entry : entries) {
        const std::string device = deviceNameOf(entry.filename().string());
        devices.push_back({device,
                           byIdNameOf(layout, device),
                           usbIdentityOf(entry, layout.sysfsRoot),
                           attribute(entry / "device/latency_timer"),
                           0,
                           {}});
    }
    // Each COM number to the device it reaches; an assigned one is named first.
    for (const char* via : {"user", "assigned", "prefix"}) {
        for (int number = 1; number <= 9; ++number) {
            const ComRoute route = routeOf(layout, number);
            if (route.via != via || route.device.empty() || !isCharacterDevice(route.device)) continue;
            auto known = std::find_if(devices.begin(), devices.end(),
                                      [&](const SerialDevice& d) { return d.device == route.device; });
            if (known == devices.end()) {
                devices.push_back({route.device, byIdNameOf(layout, route.device), std::nullopt, {}, 0, {}});
                known = devices.end() - 1;
            }
            if (known->com == 0) {
                known->com = number;
                known->via = via;
            }
        }
    }
    return devices;
}

int freeComNumber(const DeviceLayout& layout) {
    for (int number = 1; number <= 9; ++number) {
        if (routeOf(layout, number).path.empty()) return number;
    }
    return 0;
}
