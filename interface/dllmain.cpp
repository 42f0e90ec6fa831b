// SPDX-License-Identifier: MIT
// The loader's entry point does nothing: the static objects (serialPort, the
// loading thread's exception state in exports.cpp) give load and unload their
// behaviour, and nothing under the loader lock loads or waits.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
