// SPDX-License-Identifier: MIT
// `zarbolink serve ...` runs zarbolink-serve, the program installed beside
// zarbolink, so that the command-line tool itself needs no network code.
#pragma once

// Replaces this process with zarbolink-serve from the folder of the running
// executable (never from PATH), passing argv[2...]. Returns only on failure,
// with exit status 1 after saying why.
int forwardToServe(int argc, char** argv);
