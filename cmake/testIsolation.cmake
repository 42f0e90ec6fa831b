# SPDX-License-Identifier: MIT
# Every test gets a HOME and an XDG_CONFIG_HOME of its own, empty folders
# under test-isolation/NAME of the build that the fixture test_isolation
# makes anew before each run: a COMd link in the folder of the user running
# ctest (zarbo-sim --com 3 for their own work, or one left by a killed
# simulator) never reaches a test. A test about those folders sets its own
# inside; one that must see the caller's appends
# "HOME=reset:;XDG_CONFIG_HOME=reset:" to its ENVIRONMENT_MODIFICATION.
include_guard(GLOBAL)
set(ZARBOLINK_ISOLATION_DIR ${PROJECT_BINARY_DIR}/test-isolation)

# add_test(NAME name COMMAND ...): CMake's own, then the folders. Written
# over the built-in one, so that no suite can forget it.
function(add_test)
  cmake_parse_arguments(ARG "" "NAME" "" ${ARGN})
  if(NOT ARG_NAME)
    message(FATAL_ERROR "add_test ${ARGV}: only add_test(NAME ...) gets folders of its own")
  endif()
  _add_test(${ARGV})
  set(folder ${ZARBOLINK_ISOLATION_DIR}/${ARG_NAME})
  set_property(TEST ${ARG_NAME} APPEND PROPERTY ENVIRONMENT_MODIFICATION
    "HOME=set:${folder}/home" "XDG_CONFIG_HOME=set:${folder}/config")
  set_property(TEST ${ARG_NAME} APPEND PROPERTY FIXTURES_REQUIRED test-isolation)
  set_property(GLOBAL APPEND PROPERTY ZARBOLINK_ISOLATED_FOLDERS ${folder}/home ${folder}/config)
endfunction()

# The fixture, once every folder has added its tests.
function(zarbolink_add_isolation_fixture)
  get_property(folders GLOBAL PROPERTY ZARBOLINK_ISOLATED_FOLDERS)
  if(folders)
    _add_test(NAME test_isolation COMMAND sh -c "rm -rf \"$0\" && mkdir -p \"$@\"" ${ZARBOLINK_ISOLATION_DIR} ${folders})
    set_tests_properties(test_isolation PROPERTIES FIXTURES_SETUP test-isolation)
  endif()
endfunction()
cmake_language(DEFER CALL zarbolink_add_isolation_fixture)
