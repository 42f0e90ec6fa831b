// SPDX-License-Identifier: MIT
#include "deviceCheck.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

struct TtyDriver {
    std::string name;
    std::string type;  // "serial", "system", "console", "pty:slave"...
};

// The driver of the terminal major:minor from the kernel's list ("serial
// /dev/ttyS 4 64-111 serial"); an empty name when no tty driver has it.
TtyDriver ttyDriverOf(const DeviceLayout& layout, unsigned major, unsigned minor) {
    // A list that cannot be opened yields no lines, so the terminal then counts as having no
    // driver.
    std::ifstream drivers(layout.ttyDrivers);
    std::string line;
    while (std::getline(drivers, line)) {
        std::istringstream fields(line);
        std::string name, node, minors, type;
        unsigned driverMajor = 0;
        // Lines with fewer than five fields, or a major that is not a number, are skipped before
        // minors is parsed.
        if (!(fields >> name >> node >> driverMajor >> minors >> type) || driverMajor != major) continue;
        // "64-111" gives 64 and 111; a lone "5" has no dash, so first and last are both 5.
        const size_t dash = minors.find('-');
        const unsigned first = static_cast<unsigned>(std::stoul(minors.substr(0, dash)));
        const unsigned last = dash == std::string::npos ? first
                                                        : static_cast<unsigned>(std::stoul(minors.substr(dash + 1)));
        // A miss goes on to the next line, since several drivers can share a major, each with its
        // own range of minors.
        if (minor >= first && minor <= last) return {name, type};
    }
    return {};
}

// Empty when the file cannot be read, so a missing attribute never equals "0" below.
std::string firstLine(const fs::path& file) {
    std::string line;
    std::getline(std::ifstream(file), line);
    return line;
}

}  // namespace

// Returns the first problem found, or an empty string for a serial port. The checks run on device,
// the resolved path, while the messages show given, the name the user typed.
std::string serialPortProblem(const DeviceLayout& layout, const std::string& given, const std::string& device) {
    struct stat status {};
    if (device.empty() || stat(device.c_str(), &status) != 0) return "no such device: " + given;
    if (!S_ISCHR(status.st_mode)) return given + " is not a serial port: not a character device";
    const unsigned major = ::major(status.st_rdev), minor = ::minor(status.st_rdev);
    const std::string numbers = std::to_string(major) + ":" + std::to_string(minor);
    const TtyDriver driver = ttyDriverOf(layout, major, minor);
    if (driver.name.empty()) return given + " is not a serial port: device " + numbers + " is no terminal";
    if (driver.type != "serial")
        return given + " is not a serial port: its driver " + driver.name + " is of the kind " + driver.type;
    std::error_code error;
    // The entry dev/char/4:64 is a link; resolving it gives a folder named after the kernel's
    // device, such as ttyS0, whatever name the user gave.
    const fs::path entry = fs::canonical(fs::path(layout.sysfsRoot) / "dev/char" / numbers, error);
    if (error || !fs::exists(entry / "device", error))
        return given + " is not a serial port: sysfs shows no hardware behind device " + numbers;
    const std::string name = entry.filename().string();
    if (name.rfind("ttyS", 0) == 0 && firstLine(entry / "type") == "0")
        return given + " is not a serial port: no UART stands behind " + name;
    return {};
}

// Looser than serialPortProblem: a driver of any type will do, pseudo-terminals included.
bool isTerminal(const DeviceLayout& layout, dev_t rdev) {
    return !ttyDriverOf(layout, ::major(rdev), ::minor(rdev)).name.empty();
}
