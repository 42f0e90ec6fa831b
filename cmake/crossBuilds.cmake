# SPDX-License-Identifier: MIT
# The sibling builds that the native one serves and tests: the Windows DLLs
# and the WebAssembly library. Each is looked for where its preset in
# CMakePresets.json builds it, so that the folder is named in that file
# alone; ZARBOLINK_WIN64_BUILD, ZARBOLINK_WIN32_BUILD and ZARBOLINK_WEB_BUILD
# name another. A folder that lacks its build's file counts as absent.
# ZARBOLINK_CROSS_BUILDS=ON (the ci preset) stops the configure on an absent
# one, so that its suites never go missing unseen.
include_guard(GLOBAL)

# zarbolink_preset_folder(out preset): sets out to the binaryDir of the
# configure preset named preset, with ${sourceDir} filled in; empty where the
# source has no CMakePresets.json (an unpacked source archive) or no such preset.
function(zarbolink_preset_folder out preset)
  set(${out} "" PARENT_SCOPE)
  set(file "${PROJECT_SOURCE_DIR}/CMakePresets.json")
  if(NOT EXISTS "${file}")
    return()
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
  file(READ "${file}" presets)
  string(JSON count LENGTH "${presets}" configurePresets)
  math(EXPR last "${count} - 1")
  foreach(index RANGE ${last})
    string(JSON name GET "${presets}" configurePresets ${index} name)
    if(name STREQUAL preset)
      string(JSON folder GET "${presets}" configurePresets ${index} binaryDir)
      string(REPLACE "\${sourceDir}" "${PROJECT_SOURCE_DIR}" folder "${folder}")
      set(${out} "${folder}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

set(ZARBOLINK_CROSS_BUILDS AUTO CACHE STRING "Use the Windows and web builds: AUTO (where they are built), ON (stop without one) or OFF")
set_property(CACHE ZARBOLINK_CROSS_BUILDS PROPERTY STRINGS AUTO ON OFF)

# zarbolink_cross_build(variable preset file description): makes variable a
# cache path (preset's folder by default) and sets the variable of that name
# to the build's folder, or to empty where the folder lacks file.
function(zarbolink_cross_build variable preset file description)
  zarbolink_preset_folder(default ${preset})
  set(${variable} "${default}" CACHE PATH "${description}")
  set(folder "${${variable}}")
  if(NOT ZARBOLINK_CROSS_BUILDS STREQUAL "AUTO" AND NOT ZARBOLINK_CROSS_BUILDS)
    set(folder "")
  elseif(NOT EXISTS "${folder}/${file}")
    set(script scripts/build-windows)
    if(preset STREQUAL "web")
      set(script scripts/build-web)
    endif()
    set(hint "build it with ${script} (the preset ${preset}), or set ${variable}")
    if(ZARBOLINK_CROSS_BUILDS STREQUAL "ON")
      message(FATAL_ERROR "ZARBOLINK_CROSS_BUILDS=ON needs ${file} in '${folder}': ${hint}")
    endif()
    message(STATUS "${variable}: no ${file} in '${folder}', its suites are left out (${hint})")
    set(folder "")
  endif()
  set(${variable} "${folder}" PARENT_SCOPE)
endfunction()
