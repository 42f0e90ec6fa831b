# SPDX-License-Identifier: MIT
# The core with the Web Serial backend, compiled to WebAssembly: one ES module
# with the WebAssembly inside it, which bindings/js/zarbolink-serial.js loads.
# Asyncify lets the backend's awaits stand in for the blocking waits.
# The exports of interface/exports.list (cmake/exports.cmake), and the words.
list(TRANSFORM ZARBOLINK_EXPORTS PREPEND "_" OUTPUT_VARIABLE exported)
list(APPEND exported _zarbolinkWords)
list(JOIN exported "," exported)

add_executable(zarbolink-wasm ${PROJECT_SOURCE_DIR}/link/web/CSerial.cpp ${PROJECT_SOURCE_DIR}/link/web/words.c)
target_link_libraries(zarbolink-wasm PRIVATE zarbolink_core)
target_include_directories(zarbolink-wasm PRIVATE ${PROJECT_BINARY_DIR}/include)
set_target_properties(zarbolink-wasm PROPERTIES SUFFIX ".js" LINK_DEPENDS "${PROJECT_SOURCE_DIR}/link/web/webSerial.js")
target_link_options(zarbolink-wasm PRIVATE
  -Os -sASYNCIFY -sMODULARIZE -sEXPORT_ES6 -sSINGLE_FILE -sENVIRONMENT=web -sEXPORT_NAME=createZarboLink
  "-sEXPORTED_FUNCTIONS=${exported}" -sEXPORTED_RUNTIME_METHODS=ccall,UTF8ToString
  "--pre-js=${PROJECT_SOURCE_DIR}/link/web/webSerial.js")
