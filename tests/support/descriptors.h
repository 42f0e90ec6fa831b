// SPDX-License-Identifier: MIT
// The descriptors this process holds, read from /proc.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

// Every open descriptor of this process and the file behind it.
inline std::map<int, std::string> openDescriptors() {
    std::map<int, std::string> descriptors;
    DIR* directory = opendir("/proc/self/fd");
    const int own = dirfd(directory);
    while (dirent* entry = readdir(directory)) {
        char target[512];
        const ssize_t n = readlinkat(own, entry->d_name, target, sizeof target - 1);
        if (n > 0 && atoi(entry->d_name) != own) descriptors[atoi(entry->d_name)] = std::string(target, size_t(n));
    }
    closedir(directory);
    return descriptors;
}
