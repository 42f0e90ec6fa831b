# SPDX-License-Identifier: MIT
# cmake --install: the library (libZarboLink.so.1 with the plain
# libZarboLink.so beside it), the loader header, both programs, a CMake
# package (find_package(ZarboLink) gives ZarboLink::headers and
# ZarboLink_MODULE_PATH, the file to load), a pkg-config file, the Python
# package, the man pages and the documents. debian/ splits them into the
# Debian packages.
include(CMakePackageConfigHelpers)

install(TARGETS ZarboLink LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS zarbolink zarbo-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_BINARY_DIR}/include/zarbolink.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  DESTINATION ${ZARBOLINK_DOC_DIR})
# The guides that the README links to, where its links find them: docs/ beside it.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${ZARBOLINK_DOC_DIR}/docs
  FILES_MATCHING PATTERN "*.md" PATTERN "*.png")

# Man pages of the programs, from their own --help and --version; the
# bridge, which `zarbolink serve` runs, has no --version: the release's is
# written in. `man zarbolink serve` finds zarbolink-serve(1).
if(ZARBOLINK_MAN)
  set(manPages "")
  set(manEntries "zarbolink|drive a Zarbo controller board from the command line"
                 "zarbo-sim|a simulated Zarbo board on a pseudo-terminal")
  if(TARGET zarbolink-serve)
    list(APPEND manEntries "zarbolink-serve|the browser bridge of zarbolink serve: a dashboard and a WebSocket on loopback")
  endif()
  foreach(entry IN LISTS manEntries)
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 program)
    list(GET entry 1 summary)
    set(versionOption "")
    if(program STREQUAL "zarbolink-serve")
      set(versionOption "--version-string=${PROJECT_VERSION}")
    endif()
    # Compressed, as Debian's policy has man pages. Only Ninja makes an
    # output's folder by itself: Unix Makefiles need it made.
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/${program}.1.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${HELP2MAN_EXECUTABLE} --no-info --no-discard-stderr "--name=${summary}" ${versionOption}
        --output=${PROJECT_BINARY_DIR}/man/${program}.1 $<TARGET_FILE:${program}>
      COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/man/${program}.1
      DEPENDS ${program}
      COMMENT "Writing the man page of ${program}")
    list(APPEND manPages ${PROJECT_BINARY_DIR}/man/${program}.1.gz)
  endforeach()
  add_custom_target(manPages ALL DEPENDS ${manPages})
  install(FILES ${manPages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The Python package, where the target's python3 (the prefix's own, else
# ZARBOLINK_PYTHON) finds packages under the prefix given at install time
# (cmake/pythonSiteDir.py asks it), with the version written in and the
# library's path relative to the package, so that a moved prefix keeps
# finding it.
find_program(ZARBOLINK_PYTHON NAMES python3 DOC "The python3 that runs the installed Python package, for a prefix without one")
set(ZARBOLINK_PYTHON_DIR "" CACHE STRING
  "Folder, under the install prefix, for the Python package; empty: where ZARBOLINK_PYTHON looks")
configure_file(${PROJECT_SOURCE_DIR}/cmake/pythonVersion.py.in ${PROJECT_BINARY_DIR}/python/_version.py @ONLY)
# The prefix is known only at install time (cmake --install --prefix).
install(CODE "set(zarbolinkPython [[${ZARBOLINK_PYTHON}]])
  set(zarbolinkPythonDir [[${ZARBOLINK_PYTHON_DIR}]])
  set(zarbolinkSource [[${PROJECT_SOURCE_DIR}]])
  set(zarbolinkBinary [[${PROJECT_BINARY_DIR}]])
  set(zarbolinkLibrary [[${CMAKE_INSTALL_LIBDIR}/${CMAKE_SHARED_LIBRARY_PREFIX}ZarboLink${CMAKE_SHARED_LIBRARY_SUFFIX}.${PROJECT_VERSION_MAJOR}]])
  include([[${PROJECT_SOURCE_DIR}/cmake/installPython.cmake]])")

# Hosts load the soname's file: it stays the 1.x library when a later major
# version installs its own.
set(ZARBOLINK_MODULE_FILE
  "${CMAKE_INSTALL_LIBDIR}/${CMAKE_SHARED_LIBRARY_PREFIX}ZarboLink${CMAKE_SHARED_LIBRARY_SUFFIX}.${PROJECT_VERSION_MAJOR}")
set(package_directory ${CMAKE_INSTALL_LIBDIR}/cmake/ZarboLink)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ZarboLinkConfig.cmake.in
  ${PROJECT_BINARY_DIR}/ZarboLinkConfig.cmake
  INSTALL_DESTINATION ${package_directory}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR ZARBOLINK_MODULE_FILE)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZarboLinkConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ZarboLinkConfig.cmake ${PROJECT_BINARY_DIR}/ZarboLinkConfigVersion.cmake
  DESTINATION ${package_directory})

# The .pc file finds the prefix from where it lies, so --install --prefix works.
file(RELATIVE_PATH ZARBOLINK_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" ZARBOLINK_PC_TO_PREFIX "${ZARBOLINK_PC_TO_PREFIX}")
set(ZARBOLINK_PC_LIBS "")
if(CMAKE_DL_LIBS)
  set(ZARBOLINK_PC_LIBS "-l${CMAKE_DL_LIBS}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/zarbolink.pc.in ${PROJECT_BINARY_DIR}/zarbolink.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zarbolink.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
