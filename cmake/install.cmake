# cmake --install: the library, the loader header, both programs, a CMake
# package (find_package(ZarboLink) gives ZarboLink::headers and
# ZarboLink_LIBRARY, the path to load) and a pkg-config file.
include(CMakePackageConfigHelpers)

install(TARGETS ZarboLink LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS zarbolink zarbo-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/bindings/c/zarbolink.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(ZARBOLINK_LIBRARY_FILE
  "${CMAKE_INSTALL_LIBDIR}/${CMAKE_SHARED_LIBRARY_PREFIX}ZarboLink${CMAKE_SHARED_LIBRARY_SUFFIX}")
set(package_directory ${CMAKE_INSTALL_LIBDIR}/cmake/ZarboLink)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ZarboLinkConfig.cmake.in
  ${PROJECT_BINARY_DIR}/ZarboLinkConfig.cmake
  INSTALL_DESTINATION ${package_directory}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR ZARBOLINK_LIBRARY_FILE)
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
