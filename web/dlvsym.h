// SPDX-License-Identifier: MIT
// zarbolink.h's loader names dlvsym, which Emscripten's C library lacks and a
// C++ compiler there does not declare; the module never loads a library, so
// the declaration alone lets its C++ sources include the header.
#pragma once

extern "C" void* dlvsym(void* handle, const char* name, const char* version);
