# SPDX-License-Identifier: MIT
# zarbolink_optional_part(NAME PACKAGES DEBIAN_PACKAGES) resolves the cache
# setting NAME (AUTO, ON or OFF) into ON or OFF for this configure run.
# AUTO, the default, builds the part only when this is the top-level project
# and find_package() succeeds for each of PACKAGES (a list; empty needs none),
# and says what it skipped and why. ON without a package stops with the
# Debian packages to install.
function(zarbolink_optional_part name packages debianPackages)
  set(${name} AUTO CACHE STRING "Build this part: AUTO (when top-level and its packages are found), ON or OFF")
  set_property(CACHE ${name} PROPERTY STRINGS AUTO ON OFF)
  set(setting "${${name}}")
  if(NOT setting STREQUAL "AUTO" AND NOT setting)
    set(${name} OFF PARENT_SCOPE)
    return()
  endif()
  if(setting STREQUAL "AUTO" AND NOT CMAKE_SOURCE_DIR STREQUAL PROJECT_SOURCE_DIR)
    message(STATUS "${name}: skipped, ZarboLink is not the top-level project")
    set(${name} OFF PARENT_SCOPE)
    return()
  endif()
  foreach(package IN LISTS packages)
    find_package(${package} QUIET)
    if(NOT ${package}_FOUND)
      if(NOT setting STREQUAL "AUTO")
        message(FATAL_ERROR "${name}=ON needs ${package}, which was not found: install ${debianPackages}")
      endif()
      message(STATUS "${name}: skipped, ${package} not found (install ${debianPackages}, or pass -D${name}=OFF to silence this)")
      set(${name} OFF PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${name} ON PARENT_SCOPE)
endfunction()
