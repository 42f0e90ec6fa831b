# SPDX-License-Identifier: MIT
# cmake --install: the library (libZarboLink.so.1 with the plain
# libZarboLink.so beside it), the loader header, both programs, a CMake
# package (find_package(ZarboLink) gives ZarboLink::headers and
# ZarboLink_MODULE_PATH, the file to load), a pkg-config file and the
# documents. CPack packages every install() rule of the tree as one .deb.
include(CMakePackageConfigHelpers)

install(TARGETS ZarboLink LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS zarbolink zarbo-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_BINARY_DIR}/include/zarbolink.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  DESTINATION ${ZARBOLINK_DOC_DIR})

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
# Depends; the shlibs file and the ldconfig trigger come with GENERATE_SHLIBS.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zarbolink)
set(CPACK_PACKAGE_VENDOR "The ZarboLink authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Host library, command-line tool and simulator for the Zarbo controller board")
set(CPACK_PACKAGE_DESCRIPTION
  "ZarboLink drives the Zarbo board over a serial port: libZarboLink.so with its 19 functions, the loader header zarbolink.h, the zarbolink command-line tool and the zarbo-sim simulated board.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The ZarboLink authors")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
include(CPack)
