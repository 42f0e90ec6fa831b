# SPDX-License-Identifier: MIT
# Reads interface/exports.list, the one table of the exports, and writes into
# exports/ of the build what the linkers and the export checks take from it:
# exports.map (the version script), exports.def and exports-i686.def (the
# DLL's table, the 32-bit one bound to the __stdcall symbols) and exports.txt
# ("ordinal name bytes" a line, what the export checks expect). The table is
# read at configure time; editing it reconfigures.
set(ZARBOLINK_EXPORT_LIST ${PROJECT_SOURCE_DIR}/interface/exports.list)
set(ZARBOLINK_EXPORTS_DIR ${PROJECT_BINARY_DIR}/exports)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZARBOLINK_EXPORT_LIST})

# A mistake in the table stops the configuration, naming the row.
set(ZARBOLINK_EXPORTS "")
set(defHeader "; Made from interface/exports.list: these names at these ordinals, nothing else.\nLIBRARY ZarboLink.dll\nEXPORTS\n")
set(def "${defHeader}")
set(defI686 "${defHeader}")
set(expected "")
file(STRINGS ${ZARBOLINK_EXPORT_LIST} rows REGEX "^[^#]")
foreach(row IN LISTS rows)
  if(NOT row MATCHES "^([0-9]+) +([a-z][A-Za-z0-9]*) +([-a-z,]+) +([0-9]+) +(.+)$")
    message(FATAL_ERROR "exports.list: not ordinal, name, arguments, bytes, meaning: ${row}")
  endif()
  set(ordinal ${CMAKE_MATCH_1})
  set(name ${CMAKE_MATCH_2})
  set(arguments ${CMAKE_MATCH_3})
  set(bytes ${CMAKE_MATCH_4})
  list(LENGTH ZARBOLINK_EXPORTS count)
  math(EXPR next "${count} + 1")
  if(NOT ordinal EQUAL next)
    message(FATAL_ERROR "exports.list: ${name} has ordinal ${ordinal}; the next one is ${next}")
  endif()
  if(name IN_LIST ZARBOLINK_EXPORTS)
    message(FATAL_ERROR "exports.list: ${name} is listed twice")
  endif()
  set(argumentCount 0)
  if(NOT arguments STREQUAL "-")
    string(REPLACE "," ";" arguments "${arguments}")
    list(LENGTH arguments argumentCount)
  endif()
  math(EXPR stdcallBytes "4 * ${argumentCount}")
  if(NOT bytes EQUAL stdcallBytes)
    message(FATAL_ERROR "exports.list: ${name} takes ${argumentCount} arguments: its __stdcall size is ${stdcallBytes}, not ${bytes}")
  endif()
  list(APPEND ZARBOLINK_EXPORTS ${name})
  string(APPEND def "  ${name} @${ordinal}\n")
  # Bound to the __stdcall symbol: a plain name would let the linker take a
  # runtime function instead (msvcrt's close).
  string(APPEND defI686 "  ${name} = ${name}@${bytes} @${ordinal}\n")
  string(APPEND expected "${ordinal} ${name} ${bytes}\n")
endforeach()

# Written only when changed, so that a reconfiguration relinks nothing.
function(zarbolink_write_export_file name content)
  set(file ${ZARBOLINK_EXPORTS_DIR}/${name})
  if(EXISTS ${file})
    file(READ ${file} written)
    if(written STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE ${file} "${content}")
endfunction()
zarbolink_write_export_file(exports.def "${def}")
zarbolink_write_export_file(exports-i686.def "${defI686}")
zarbolink_write_export_file(exports.txt "${expected}")

# zarbolink_version_script(name [WITHOUT export...] [EXTRA symbol...]) writes
# exports/name, a version script that gives the node ZARBOLINK_1 the listed
# exports but WITHOUT's, and EXTRA's symbols, and hides everything else.
function(zarbolink_version_script name)
  cmake_parse_arguments(ARG "" "" "WITHOUT;EXTRA" ${ARGN})
  set(symbols ${ZARBOLINK_EXPORTS})
  if(ARG_WITHOUT)
    list(REMOVE_ITEM symbols ${ARG_WITHOUT})
  endif()
  list(APPEND symbols ${ARG_EXTRA})
  list(JOIN symbols ";\n    " global)
  zarbolink_write_export_file(${name} "ZARBOLINK_1 {\n  global:\n    ${global};\n  local: *;\n};\n")
endfunction()
zarbolink_version_script(exports.map)
