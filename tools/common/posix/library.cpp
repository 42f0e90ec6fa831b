// SPDX-License-Identifier: MIT
#include "library.h"

#include <filesystem>

namespace fs = std::filesystem;

std::string defaultLibrary() {
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error) return ZARBOLINK_DEFAULT_LIBRARY;
    const fs::path installed = program.parent_path() / ZARBOLINK_INSTALLED_LIBRARY;
    if (fs::exists(installed, error)) return installed.string();
    // Only the build tree's own programs take the build tree's library: a
    // copied or installed one would load whatever later stands at that path.
    if (fs::equivalent(program.parent_path(), ZARBOLINK_BUILT_PROGRAMS, error) &&
        fs::exists(ZARBOLINK_BUILT_LIBRARY, error))
        return ZARBOLINK_BUILT_LIBRARY;
    return ZARBOLINK_DEFAULT_LIBRARY;
}
