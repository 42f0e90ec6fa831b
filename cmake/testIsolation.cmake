# SPDX-License-Identifier: MIT
# Every test gets a HOME and an XDG_CONFIG_HOME of its own, empty folders
# under test-isolation/NAME of the build that the fixture test_isolation
# makes anew before each run: a COMd link in the folder of the user running
# ctest (zarbo-sim --com 3 for their own work, or one left by a killed
# simulator) never reaches a test. A test about those folders sets its own
# inside; one that must see the caller's appends
# "HOME=reset:;XDG_CONFIG_HOME=reset:" to its ENVIRONMENT_MODIFICATION.
#
# Tests are added with zarbolink_add_test and zarbolink_discover_tests only:
# once every folder is read, the configure stops on a test added any other
# way, naming it.
include_guard(GLOBAL)
include(GoogleTest)
set(ZARBOLINK_ISOLATION_DIR ${PROJECT_BINARY_DIR}/test-isolation)

# zarbolink_add_test(NAME name COMMAND ... [any other add_test argument]):
# add_test(NAME ...), and the folders of the test's own. Fails the configure
# without NAME, since the folders are named after it.
function(zarbolink_add_test)
  cmake_parse_arguments(ARG "" "NAME" "" ${ARGN})
  if(NOT ARG_NAME)
    message(FATAL_ERROR "zarbolink_add_test(${ARGV}): NAME is missing, which names the test's folders")
  endif()
  add_test(${ARGV})
  set(folder ${ZARBOLINK_ISOLATION_DIR}/${ARG_NAME})
  set_property(TEST ${ARG_NAME} APPEND PROPERTY ENVIRONMENT_MODIFICATION
    "HOME=set:${folder}/home" "XDG_CONFIG_HOME=set:${folder}/config")
  set_property(TEST ${ARG_NAME} APPEND PROPERTY FIXTURES_REQUIRED test-isolation)
  set_property(GLOBAL APPEND PROPERTY ZARBOLINK_ISOLATED_FOLDERS ${folder}/home ${folder}/config)
  set_property(GLOBAL APPEND PROPERTY ZARBOLINK_ISOLATED_TESTS ${ARG_NAME})
endfunction()

# zarbolink_discover_tests(target [gtest_discover_tests argument...]): the
# cases of a GoogleTest program, found when it is built, all sharing the
# folders named after target. The folders are set by a file of our own that
# ctest reads after GoogleTest's, since gtest_discover_tests splits a list in
# its PROPERTIES; so the caller may give no PROPERTIES or TEST_LIST of theirs.
function(zarbolink_discover_tests target)
  foreach(taken PROPERTIES TEST_LIST)
    if(taken IN_LIST ARGN)
      message(FATAL_ERROR "zarbolink_discover_tests(${target}): ${taken} is its own")
    endif()
  endforeach()
  get_property(before DIRECTORY PROPERTY TEST_INCLUDE_FILES)
  gtest_discover_tests(${target} ${ARGN} TEST_LIST ${target}_discovered)
  get_property(after DIRECTORY PROPERTY TEST_INCLUDE_FILES)
  if(before)
    list(REMOVE_ITEM after ${before})
  endif()
  set(folder ${ZARBOLINK_ISOLATION_DIR}/${target})
  set(isolation ${CMAKE_CURRENT_BINARY_DIR}/${target}_isolation.cmake)
  file(WRITE ${isolation} "foreach(test IN LISTS ${target}_discovered)
  set_tests_properties(\"\${test}\" PROPERTIES FIXTURES_REQUIRED test-isolation
    ENVIRONMENT_MODIFICATION \"HOME=set:${folder}/home;XDG_CONFIG_HOME=set:${folder}/config\")
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${isolation})
  set_property(GLOBAL APPEND PROPERTY ZARBOLINK_ISOLATED_FOLDERS ${folder}/home ${folder}/config)
  set_property(GLOBAL APPEND PROPERTY ZARBOLINK_ISOLATED_INCLUDES ${after} ${isolation})
endfunction()

# zarbolink_check_isolation(directory): fails the configure naming each test
# of directory and its subfolders that neither function above added.
function(zarbolink_check_isolation directory)
  get_property(isolated GLOBAL PROPERTY ZARBOLINK_ISOLATED_TESTS)
  get_property(includes GLOBAL PROPERTY ZARBOLINK_ISOLATED_INCLUDES)
  set(unisolated "")
  set(folders ${directory})
  while(folders)
    list(POP_FRONT folders folder)
    get_property(tests DIRECTORY ${folder} PROPERTY TESTS)
    foreach(test IN LISTS tests)
      if(NOT test IN_LIST isolated AND NOT test STREQUAL "test_isolation")
        list(APPEND unisolated "${test} (${folder})")
      endif()
    endforeach()
    get_property(discovered DIRECTORY ${folder} PROPERTY TEST_INCLUDE_FILES)
    foreach(include IN LISTS discovered)
      if(NOT include IN_LIST includes)
        list(APPEND unisolated "the cases of ${include} (${folder})")
      endif()
    endforeach()
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
  endwhile()
  if(unisolated)
    list(JOIN unisolated "\n  " names)
    message(FATAL_ERROR "tests added without zarbolink_add_test or zarbolink_discover_tests, "
      "which give each its own HOME and XDG_CONFIG_HOME:\n  ${names}")
  endif()
endfunction()

# The fixture and the check, once every folder has added its tests.
function(zarbolink_finish_tests)
  zarbolink_check_isolation(${CMAKE_CURRENT_SOURCE_DIR})
  get_property(folders GLOBAL PROPERTY ZARBOLINK_ISOLATED_FOLDERS)
  if(folders)
    add_test(NAME test_isolation COMMAND sh -c "rm -rf \"$0\" && mkdir -p \"$@\"" ${ZARBOLINK_ISOLATION_DIR} ${folders})
    set_tests_properties(test_isolation PROPERTIES FIXTURES_SETUP test-isolation)
  endif()
endfunction()
cmake_language(DEFER CALL zarbolink_finish_tests)
