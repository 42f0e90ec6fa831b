# SPDX-License-Identifier: MIT
# cmake --install: the library (libZarboLink.so.1 with the plain
# libZarboLink.so beside it), the loader header, both programs, a CMake
# package (find_package(ZarboLink) gives ZarboLink::headers and
# ZarboLink_MODULE_PATH, the file to load), a pkg-config file, the Python
# package, the man pages and the documents. CPack packages every install() rule of the tree as one .deb.
include(CMakePackageConfigHelpers)

install(TARGETS ZarboLink LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS zarbolink zarbo-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_BINARY_DIR}/include/zarbolink.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  DESTINATION ${ZARBOLINK_DOC_DIR})
# The guides that the README links to, where its links find them: docs/ beside it.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${ZARBOLINK_DOC_DIR}/docs
  FILES_MATCHING PATTERN "*.md" PATTERN "*.png")

# Debian's copyright file, in its machine-readable form, made from LICENSE:
# the text indented by one space, a blank line written as " .".
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE licenseLines)
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE ZARBOLINK_COPYRIGHT REGEX "^Copyright \\(c\\) " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright \\(c\\) " "" ZARBOLINK_COPYRIGHT "${ZARBOLINK_COPYRIGHT}")
set(ZARBOLINK_LICENSE_TEXT "")
foreach(line IN LISTS licenseLines)
  if(line STREQUAL "")
    set(line ".")
  endif()
  string(APPEND ZARBOLINK_LICENSE_TEXT " ${line}\n")
endforeach()
string(STRIP "${ZARBOLINK_LICENSE_TEXT}" ZARBOLINK_LICENSE_TEXT)
set(ZARBOLINK_LICENSE_TEXT " ${ZARBOLINK_LICENSE_TEXT}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${ZARBOLINK_DOC_DIR})

# Man pages of both programs, from their own --help and --version.
if(ZARBOLINK_MAN)
  set(manPages "")
  foreach(entry "zarbolink|drive a Zarbo controller board from the command line"
                "zarbo-sim|a simulated Zarbo board on a pseudo-terminal")
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 program)
    list(GET entry 1 summary)
    # Compressed, as Debian's policy has man pages. Only Ninja makes an
    # output's folder by itself: Unix Makefiles need it made.
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/${program}.1.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${HELP2MAN_EXECUTABLE} --no-info --no-discard-stderr "--name=${summary}"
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

# The Debian package: zarbolink_VERSION_ARCH.deb. dpkg-shlibdeps computes
# Depends; GENERATE_SHLIBS writes the shlibs file, and cmake/debian/triggers
# refreshes the loader's cache. Its installed files are stripped.
set(ZARBOLINK_DEB_MAINTAINER "The ZarboLink authors <zarbolink@example.org>" CACHE STRING
  "The .deb's Maintainer: a name and an address")
# A native package's changelog.gz is in Debian's format, one entry for this
# version; CHANGELOG.md beside it says what changed. Its date is that of the
# configure that first wrote the entry (or SOURCE_DATE_EPOCH's), so that a
# reconfiguration rewrites nothing.
set(debianChangelog ${PROJECT_BINARY_DIR}/debian/changelog)
string(CONCAT debianEntry "zarbolink (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
  "  * Release ${PROJECT_VERSION}: see CHANGELOG.md in this folder.\n\n -- ${ZARBOLINK_DEB_MAINTAINER}  ")
set(written "")
if(EXISTS ${debianChangelog})
  file(READ ${debianChangelog} written)
endif()
string(FIND "${written}" "${debianEntry}" writtenAt)
if(NOT writtenAt EQUAL 0)
  string(TIMESTAMP debianDate "%a, %d %b %Y %H:%M:%S +0000" UTC)
  file(WRITE ${debianChangelog} "${debianEntry}${debianDate}\n")
endif()
add_custom_command(OUTPUT ${debianChangelog}.gz COMMAND gzip -9nkf ${debianChangelog} DEPENDS ${debianChangelog})
add_custom_target(debianChangelog ALL DEPENDS ${debianChangelog}.gz)
install(FILES ${debianChangelog}.gz DESTINATION ${ZARBOLINK_DOC_DIR})
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zarbolink)
set(CPACK_PACKAGE_VENDOR "The ZarboLink authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Host library, command-line tool and simulator for the Zarbo controller board")
set(CPACK_PACKAGE_DESCRIPTION
  "ZarboLink drives the Zarbo board over a serial port: libZarboLink.so with its 19 functions, the loader header zarbolink.h, the zarbolink command-line tool and the zarbo-sim simulated board.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZARBOLINK_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
# The Python package needs the system's Python, which the library does not;
# its byte-compiled files are made and removed as Debian's Python packages do.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS python3)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/postinst ${PROJECT_SOURCE_DIR}/cmake/debian/prerm
  ${PROJECT_SOURCE_DIR}/cmake/debian/postrm ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
include(CPack)
