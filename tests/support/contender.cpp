// SPDX-License-Identifier: MIT
// A second host process: loads the library, tries connect(port) and exits
// with 0 for success or the error code, so the parent can read the result.
#include <cstdlib>
#include <string>

#include "ZarboLinkLibrary.h"

int main(int argc, char** argv) {
    if (argc != 3) return 127;
    ZarboLinkLibrary library(argv[1]);
    const int32_t result = library.connect(std::atoi(argv[2]));
    library.close();
    return result == 1 ? 0 : -result;
}
