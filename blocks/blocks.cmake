# SPDX-License-Identifier: MIT
# The block editor's files, for the bridge to embed and install beside the
# dashboard: its own, and Blockly's built files from npm (blocks/npm, which
# scripts/test and scripts/release install), copied under names of their own
# so that the page needs nothing from the network. Without them the bridge is
# built without the editor (ZARBOLINK_BLOCKS=AUTO) or configuring stops (ON).
# Sets blocks_files, blocks_license (Blockly's licence, for the web zip) and
# the global property zarbolink_blocks_page (whether the page is built). The
# dashboard shows its link to the editor where it finds blocks.html.
set(ZARBOLINK_BLOCKS AUTO CACHE STRING "Build the block editor page: AUTO (when Blockly is installed from npm), ON or OFF")
set_property(CACHE ZARBOLINK_BLOCKS PROPERTY STRINGS AUTO ON OFF)
set(blocks_files "")
set(blocks_license "")
set_property(GLOBAL PROPERTY zarbolink_blocks_page OFF)
set(blockly "${CMAKE_CURRENT_LIST_DIR}/npm/node_modules/blockly")
if(NOT ZARBOLINK_BLOCKS STREQUAL "AUTO" AND NOT ZARBOLINK_BLOCKS)
  return()
endif()
if(NOT EXISTS "${blockly}/blockly_compressed.js")
  set(hint "npm ci --prefix ${CMAKE_CURRENT_LIST_DIR}/npm, or scripts/test")
  if(ZARBOLINK_BLOCKS STREQUAL "AUTO")
    message(STATUS "ZARBOLINK_BLOCKS: skipped, Blockly is not installed from npm (${hint}); the bridge serves no /blocks")
    return()
  endif()
  message(FATAL_ERROR "ZARBOLINK_BLOCKS=ON needs Blockly from npm: ${hint}")
endif()
set(copies "${CMAKE_CURRENT_BINARY_DIR}/blocks")
foreach(name blocks.html blocks.css blocks.js blocks-strings.js blocks-defs.js blocks-run.js)
  list(APPEND blocks_files "${CMAKE_CURRENT_LIST_DIR}/${name}")
endforeach()
foreach(name blockly_compressed.js blocks_compressed.js javascript_compressed.js python_compressed.js)
  configure_file("${blockly}/${name}" "${copies}/${name}" COPYONLY)
  list(APPEND blocks_files "${copies}/${name}")
endforeach()
configure_file("${blockly}/msg/en.js" "${copies}/blockly-msg-en.js" COPYONLY)
list(APPEND blocks_files "${copies}/blockly-msg-en.js")
# Blockly's pictures, which the page finds beside itself.
file(GLOB media "${blockly}/media/*.svg")
list(APPEND blocks_files ${media})
configure_file("${blockly}/LICENSE" "${copies}/blockly-LICENSE.txt" COPYONLY)
set(blocks_license "${copies}/blockly-LICENSE.txt")
set_property(GLOBAL PROPERTY zarbolink_blocks_page ON)
