// SPDX-License-Identifier: MIT
// Registers devices in the Ports class, as a serial driver's installer does,
// for the Wine tests of `zarbolink ports` (Wine has none of its own):
//   register_ports.exe INSTANCE_ID FRIENDLY_NAME PORT_NAME...
// Exits 1, saying which step failed, when one does.
#include <initguid.h>
#include <windows.h>
#include <devguid.h>
#include <setupapi.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
    for (int i = 1; i + 2 < argc; i += 3) {
        HDEVINFO devices = SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_PORTS, NULL);
        SP_DEVINFO_DATA device = {sizeof device};
        if (!SetupDiCreateDeviceInfoA(devices, argv[i], &GUID_DEVCLASS_PORTS, NULL, NULL, 0, &device) ||
            !SetupDiRegisterDeviceInfo(devices, &device, 0, NULL, NULL, NULL)) {
            fprintf(stderr, "cannot create %s: error %lu\n", argv[i], GetLastError());
            return 1;
        }
        const BYTE* name = (const BYTE*)argv[i + 1];
        if (!SetupDiSetDeviceRegistryPropertyA(devices, &device, SPDRP_FRIENDLYNAME, name, strlen(argv[i + 1]) + 1)) {
            fprintf(stderr, "cannot name %s: error %lu\n", argv[i], GetLastError());
            return 1;
        }
        HKEY key = SetupDiCreateDevRegKeyA(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, NULL, NULL);
        if (key == INVALID_HANDLE_VALUE ||
            RegSetValueExA(key, "PortName", 0, REG_SZ, (const BYTE*)argv[i + 2], strlen(argv[i + 2]) + 1) != 0) {
            fprintf(stderr, "cannot give %s its port name: error %lu\n", argv[i], GetLastError());
            return 1;
        }
        RegCloseKey(key);
        SetupDiDestroyDeviceInfoList(devices);
    }
    return 0;
}
