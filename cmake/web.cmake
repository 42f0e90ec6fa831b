# SPDX-License-Identifier: MIT
# The core with the Web Serial backend, compiled to WebAssembly: one ES module
# with the WebAssembly inside it, which bindings/js/zarbolink-serial.js loads.
# It answers the bridge's JSON-RPC with the bridge's own request handling
# (tools/serve/requests.cpp) over the library linked in, so that a page gets
# the same checks, errors and words over USB as over the bridge. Asyncify lets
# the backend's awaits stand in for the blocking waits.

# The export names, from interface/exports.list, for the table of the library
# linked in (link/web/linked.c).
list(TRANSFORM ZARBOLINK_EXPORTS PREPEND "X(" OUTPUT_VARIABLE eachExport)
list(TRANSFORM eachExport APPEND ")")
list(JOIN eachExport " " eachExport)
zarbolink_write_export_file(eachExport.h
  "// Made from interface/exports.list.\n#define ZARBOLINK_EACH_EXPORT(X) ${eachExport}\n")

# nlohmann-json from the system, without the system's other headers: a
# folder of its own that holds only a link to it.
find_path(ZARBOLINK_NLOHMANN_DIR nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT ZARBOLINK_NLOHMANN_DIR)
  message(FATAL_ERROR "the web build needs nlohmann-json (Debian: nlohmann-json3-dev)")
endif()
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/json)
file(CREATE_LINK ${ZARBOLINK_NLOHMANN_DIR}/nlohmann ${PROJECT_BINARY_DIR}/json/nlohmann SYMBOLIC)

add_executable(zarbolink-wasm ${PROJECT_SOURCE_DIR}/link/web/CSerial.cpp ${PROJECT_SOURCE_DIR}/link/web/linked.c
  ${PROJECT_SOURCE_DIR}/link/web/pageRequests.cpp ${PROJECT_SOURCE_DIR}/tools/serve/requests.cpp
  ${PROJECT_SOURCE_DIR}/tools/serve/boardStatus.cpp)
target_link_libraries(zarbolink-wasm PRIVATE zarbolink_core)
target_include_directories(zarbolink-wasm PRIVATE ${PROJECT_BINARY_DIR}/include ${ZARBOLINK_EXPORTS_DIR}
  ${PROJECT_SOURCE_DIR}/link/web ${PROJECT_SOURCE_DIR}/tools/serve)
target_include_directories(zarbolink-wasm SYSTEM PRIVATE ${PROJECT_BINARY_DIR}/json)
target_compile_options(zarbolink-wasm PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${PROJECT_SOURCE_DIR}/link/web/dlvsym.h>")
set_target_properties(zarbolink-wasm PROPERTIES SUFFIX ".js" LINK_DEPENDS "${PROJECT_SOURCE_DIR}/link/web/webSerial.js")
# The request handling throws nothing (its parameter checks return why they
# fail; nlohmann-json is only asked what cannot fail), so it is compiled
# without exceptions: with them, every call in it would go out through
# JavaScript and back, which made a ping through the module nearly twice as dear.
set_source_files_properties(${PROJECT_SOURCE_DIR}/link/web/pageRequests.cpp
  ${PROJECT_SOURCE_DIR}/tools/serve/requests.cpp ${PROJECT_SOURCE_DIR}/tools/serve/boardStatus.cpp
  PROPERTIES COMPILE_OPTIONS -fno-exceptions)
# JSON is parsed and written without waiting on the port: Asyncify need not
# make that code resumable, which keeps the download a fifth smaller.
file(WRITE ${PROJECT_BINARY_DIR}/asyncifyRemove.json "[\"*nlohmann*\"]\n")
# Only the page's entries: the library's functions are reached through them
# alone, so nothing can enter the module beside the one call in it. Optimised
# for speed, not size: -O3 makes a call a fifth cheaper than -Oz, for under 1 KB more
# gzipped. Its replies are short: decoding them in JavaScript is quicker than
# a TextDecoder.
target_link_options(zarbolink-wasm PRIVATE
  -O3 -sTEXTDECODER=0 -sASYNCIFY -sASYNCIFY_REMOVE=@${PROJECT_BINARY_DIR}/asyncifyRemove.json -sMODULARIZE -sEXPORT_ES6 -sSINGLE_FILE -sENVIRONMENT=web -sEXPORT_NAME=createZarboLink
  -sEXPORTED_FUNCTIONS=_zarbolinkRequest,_zarbolinkSweep,_zarbolinkNextSweep,_zarbolinkMessageLimit -sEXPORTED_RUNTIME_METHODS=ccall
  "--pre-js=${PROJECT_SOURCE_DIR}/link/web/webSerial.js")
# The WebAssembly is inside (SINGLE_FILE), so the module has no use for its
# own URL: without import.meta.url, which webpack replaces with the file's
# path on the building machine, no bundle carries that path.
target_link_options(zarbolink-wasm PRIVATE -sUSE_ES6_IMPORT_META=0)
