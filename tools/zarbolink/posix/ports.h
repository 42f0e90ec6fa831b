// SPDX-License-Identifier: MIT
// The serial devices of the machine and the COM number that reaches each,
// found the way the library opens "COMd".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "layout.h"

struct UsbIdentity {
    std::string vendorId, productId, manufacturer, product, serial;
};

struct SerialDevice {
    std::string device;  // e.g. /dev/ttyUSB0
    std::string byId;    // its stable name in the by-id folder, else empty
    std::optional<UsbIdentity> usb;
    std::string latencyTimer;  // the USB serial driver's latency timer in ms, where sysfs has one
    int com = 0;               // the COM number that reaches it, 0 for none
    std::string via;           // how that COM number reaches it: "user", "assigned" or "prefix"
};

// The stable name in the by-id folder that resolves to device, else empty.
std::string byIdNameOf(const DeviceLayout& layout, const std::string& device);
// The USB identity above the character device at path (through sysfs's
// dev/char/MAJOR:MINOR), none when it has no USB device above it.
std::optional<UsbIdentity> usbIdentityOfDevice(const DeviceLayout& layout, const std::string& device);
// The serial devices in sysfs (ttyS ports whose type is known, ttyUSB, ttyACM,
// ttyAMA, rfcomm), then any other terminal a COM number reaches; each with
// the COM number that reaches it, an assigned one first, sorted by kind and
// number (ttyS2 before ttyS10).
std::vector<SerialDevice> listSerialDevices(const DeviceLayout& layout);
// The lowest COM number that reaches nothing, 0 when all are taken.
int freeComNumber(const DeviceLayout& layout);
