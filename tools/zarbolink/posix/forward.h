// SPDX-License-Identifier: MIT
// `zarbolink serve ...` runs zarbolink-serve, the program installed beside
// zarbolink, so that the command-line tool itself needs no network code.
#pragma once

#include "options.h"

// Replaces this process with zarbolink-serve from the folder of the running
// executable (never from PATH). The global options become serve's: -p N its
// --com N, --lib FILE its --lib FILE; the words after serve follow as given.
// Returns only on failure, with exit status 1 after saying why.
int forwardToServe(const Options& options);
