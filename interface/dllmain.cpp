// SPDX-License-Identifier: MIT
// The loader's entry point does nothing: serialPort's static lifetime alone
// gives load and unload their behaviour, and no work runs under the loader lock.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
