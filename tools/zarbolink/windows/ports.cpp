// SPDX-License-Identifier: MIT
#include "ports.h"

// initguid.h first: it makes devguid.h define GUID_DEVCLASS_PORTS.
#include <initguid.h>
#include <windows.h>
#include <devguid.h>
#include <setupapi.h>

#include <algorithm>

namespace {

// 3 for "COM3" (any case), 0 for anything else.
int comNumberOf(const std::string& name) {
    // At most three digits get through, so std::stoi cannot overflow: COM256 gives 256, COM1000
    // gives 0.
    if (name.size() < 4 || name.size() > 6 || _strnicmp(name.c_str(), "COM", 3) != 0) return 0;
    if (!std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
    return std::stoi(name.substr(3));
}

// Merges both sources into one entry per number. The reference points into the vector and may
// dangle after the next push_back, so callers use it at once.
ComPort& entryFor(std::vector<ComPort>& ports, int number) {
    auto known = std::find_if(ports.begin(), ports.end(), [&](const ComPort& port) { return port.number == number; });
    if (known != ports.end()) return *known;
    ports.push_back({number, {}, {}});
    return ports.back();
}

// A string value of an open key; empty when it has none.
std::string stringValue(HKEY key, const char* name) {
    char value[256];
    // One byte is held back for the terminator added below, because registry strings may be stored
    // without one. A value that does not fit makes the query fail and yields an empty string.
    DWORD size = sizeof value - 1, type = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    value[size] = '\0';
    return value;
}

void addDeviceClassPorts(std::vector<ComPort>& ports) {
    const HDEVINFO devices = SetupDiGetClassDevsA(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE) return;
    SP_DEVINFO_DATA device{};
    // SetupAPI checks cbSize to recognise the structure, so it must be set before the first
    // enumeration call.
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
        const HKEY key = SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        // This call reports failure as INVALID_HANDLE_VALUE, not as a null key.
        if (key == INVALID_HANDLE_VALUE) continue;
        const int number = comNumberOf(stringValue(key, "PortName"));
        RegCloseKey(key);
        if (number == 0) continue;
        char name[256] = "";
        // A port without a friendly name is still listed, with the name left empty.
        if (!SetupDiGetDeviceRegistryPropertyA(devices, &device, SPDRP_FRIENDLYNAME, nullptr,
                                               reinterpret_cast<BYTE*>(name), sizeof name, nullptr))
            name[0] = '\0';
        entryFor(ports, number).friendlyName = name;
    }
    SetupDiDestroyDeviceInfoList(devices);
}

// Each value is a device name (\Device\Serial0) whose data is its COM name.
void addSerialDeviceMap(std::vector<ComPort>& ports) {
    HKEY map = nullptr;
    // If the key cannot be opened, the ports found through the device class stand as they are.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &map) != ERROR_SUCCESS)
        return;
    for (DWORD index = 0;; ++index) {
        char device[256], com[32];
        // RegEnumValueA overwrites both sizes with the lengths it found, so they are set afresh
        // for each value.
        DWORD deviceSize = sizeof device, comSize = sizeof com - 1, type = 0;
        const LONG status = RegEnumValueA(map, index, device, &deviceSize, nullptr, &type, reinterpret_cast<BYTE*>(com),
                                          &comSize);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS || type != REG_SZ) continue;
        com[comSize] = '\0';
        if (const int number = comNumberOf(com); number != 0) entryFor(ports, number).device = device;
    }
    RegCloseKey(map);
}

}  // namespace

std::vector<ComPort> listComPorts() {
    std::vector<ComPort> ports;
    addDeviceClassPorts(ports);
    addSerialDeviceMap(ports);
    // Compares numbers, not text, so COM3 comes before COM10.
    std::sort(ports.begin(), ports.end(), [](const ComPort& a, const ComPort& b) { return a.number < b.number; });
    return ports;
}
