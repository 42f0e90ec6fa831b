# SPDX-License-Identifier: MIT
# Finds help2man, which writes the man pages from the programs' --help and
# --version, so that they cannot drift from them. Sets HELP2MAN_EXECUTABLE.
find_program(HELP2MAN_EXECUTABLE help2man)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Help2man REQUIRED_VARS HELP2MAN_EXECUTABLE)
