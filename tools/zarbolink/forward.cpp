// SPDX-License-Identifier: MIT
#include "forward.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

// Finds the folder of the running executable through /proc/self/exe and replaces the process with
// the program zarbolink-serve found there.
int forwardToServe(int argc, char** argv) {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        std::cerr << "zarbolink: cannot find my own folder: " << error.message() << '\n';
        return 1;
    }
    const std::string program = (self.parent_path() / "zarbolink-serve").string();
    std::vector<char*> arguments{const_cast<char*>(program.c_str())};
    // argv[0] and argv[1] are skipped, since the new program gets its own path as argument zero.
    // execv needs the null pointer at the end to find the end of the list.
    for (int i = 2; i < argc; ++i) arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    execv(program.c_str(), arguments.data());
    if (errno == ENOENT) {
        std::cerr << "zarbolink: serve is not in this installation: " << program
                  << " is missing (it is built where libboost-dev and nlohmann-json3-dev are installed)\n";
        return 1;
    }
    std::cerr << "zarbolink: cannot run " << program << ": " << std::strerror(errno) << '\n';
    return 1;
}
