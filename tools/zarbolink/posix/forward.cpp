// SPDX-License-Identifier: MIT
#include "forward.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

int forwardToServe(const Options& options) {
    std::error_code error;
    // The kernel keeps this link to the running executable, so the folder is found however the
    // tool was started: /usr/bin/zarbolink leads to /usr/bin/zarbolink-serve.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        std::cerr << "zarbolink: cannot find my own folder: " << error.message() << '\n';
        return failed;
    }
    const std::string program = (self.parent_path() / "zarbolink-serve").string();
    std::vector<std::string> words{program};
    if (options.portGiven) words.insert(words.end(), {"--com", std::to_string(options.port)});
    if (!options.library.empty()) words.insert(words.end(), {"--lib", options.library});
    words.insert(words.end(), options.serveArguments.begin(), options.serveArguments.end());
    // These pointers lead into the strings of words, so words must not grow or change from here
    // until execv, which needs the null at the end.
    std::vector<char*> arguments;
    for (std::string& word : words) arguments.push_back(word.data());
    arguments.push_back(nullptr);
    // On success execv does not return, so everything below handles a failure and reads the errno
    // it left.
    execv(program.c_str(), arguments.data());
    if (errno == ENOENT) {
        std::cerr << "zarbolink: serve is not in this installation: " << program
                  << " is missing (it is built where libboost-dev and nlohmann-json3-dev are installed)\n";
        return failed;
    }
    std::cerr << "zarbolink: cannot run " << program << ": " << std::strerror(errno) << '\n';
    return failed;
}
