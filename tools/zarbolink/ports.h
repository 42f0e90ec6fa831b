// SPDX-License-Identifier: MIT
// The serial devices of the machine and the COM number that reaches each,
// found the way the library opens "COMd".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "options.h"

struct UsbIdentity {
    std::string vendorId, productId, manufacturer, product, serial;
};

// Where "COMd" leads: the assigned name when it exists, else the prefix's.
struct ComRoute {
    std::string path;    // the name the library opens; empty when neither exists
    std::string via;     // "assigned" or "prefix"
    std::string device;  // the device behind path, links resolved
};

struct SerialDevice {
    std::string device;  // e.g. /dev/ttyUSB0
    std::string byId;    // its stable name in the by-id folder, else empty
    std::optional<UsbIdentity> usb;
    int com = 0;      // the COM number that reaches it, 0 for none
    std::string via;  // how that COM number reaches it: "assigned" or "prefix"
};

// The path the prefix gives COMd, existing or not.
std::string prefixPathFor(const DeviceLayout& layout, int number);
// The assigned name of COMd, existing or not.
std::string assignedPathFor(const DeviceLayout& layout, int number);
// Where COMd leads, as the library decides it.
ComRoute routeOf(const DeviceLayout& layout, int number);
// The stable name in the by-id folder that resolves to device, else empty.
std::string byIdNameOf(const DeviceLayout& layout, const std::string& device);
// The serial devices in sysfs (ttyS ports whose type is known, ttyUSB, ttyACM,
// ttyAMA, rfcomm), then any other terminal a COM number reaches; each with
// the COM number that reaches it, an assigned one first.
std::vector<SerialDevice> listSerialDevices(const DeviceLayout& layout);
// The lowest COM number that reaches nothing, 0 when all are taken.
int freeComNumber(const DeviceLayout& layout);
