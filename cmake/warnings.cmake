# SPDX-License-Identifier: MIT
# The warnings every target of the tree is compiled with, the library, its
# tests, tools and benchmarks alike, for gcc, clang and mingw-w64.
# scripts/test turns ZARBOLINK_WERROR on, so that a new warning fails CI.
option(ZARBOLINK_WERROR "Treat compiler warnings as errors" OFF)

add_compile_options(-Wall -Wextra -Wpedantic)
if(ZARBOLINK_WERROR)
  add_compile_options(-Werror)
endif()

# zarbolink_no_shadowing(target...) adds -Wshadow to targets whose code is
# clean of it (gcc also flags a constructor argument named as its member).
function(zarbolink_no_shadowing)
  foreach(target ${ARGN})
    target_compile_options(${target} PRIVATE -Wshadow)
  endforeach()
endfunction()
