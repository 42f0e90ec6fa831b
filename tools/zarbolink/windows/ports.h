// SPDX-License-Identifier: MIT
// The COM ports Windows knows, with the names Device Manager shows.
#pragma once

#include <string>
#include <vector>

struct ComPort {
    int number = 0;            // the n of COMn
    std::string friendlyName;  // e.g. "USB Serial Port (COM3)"; empty where the system gives none
    std::string device;        // the system's device behind it, e.g. \Device\VCP0; empty where unlisted
};

// The COM ports of the Ports device class (SetupAPI: each device's friendly
// name and the PortName of its registry key) and of the serial device map
// (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM), one entry per number, by number.
// Opens no port. Names other than COMn (LPT1) are left out.
std::vector<ComPort> listComPorts();
