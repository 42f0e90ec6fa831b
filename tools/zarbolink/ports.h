// The COM numbers that name an existing serial device.
#pragma once

#include <string>
#include <vector>

struct PortEntry {
    int number;          // COM number, 1 to 9
    std::string path;    // prefix followed by number - 1
    std::string target;  // what a symlink at path resolves to, else empty
    std::string byId;    // the stable name in the by-id directory, else empty
};

// COMd is prefix + (d-1), as the library maps it.
std::string devicePathFor(const std::string& prefix, int number);
std::vector<PortEntry> listPorts(const std::string& prefix, const std::string& byIdDirectory = "/dev/serial/by-id");
