// SPDX-License-Identifier: MIT
#include "portsOutput.h"

#include <filesystem>

#include "text.h"

namespace {

// Renders the device list as indented lines or as a JSON array. The text form takes the COM
// wording from how the route was found, and for a device without a number it asks freeComNumber,
// so it needs the layout. The JSON form reports just what the entries already hold. USB strings
// pass through escaped or jsonString on their way out.
std::string comText(const SerialDevice& device, const DeviceLayout& layout) {
    const std::string com = "COM" + std::to_string(device.com);
    if (device.via == "user") return com + " (assigned, for this user)";
    if (device.via == "assigned") return com + " (assigned)";
    if (device.via == "prefix")
        return com + " (" + std::filesystem::path(prefixPathFor(layout, device.com)).filename().string() + ")";
    // Nothing is reserved here, so if COM4 is the lowest free number, each device without one is
    // offered COM4.
    const int free = freeComNumber(layout);
    if (free == 0) return "no COM number, and COM1 to COM9 are all taken";
    return "no COM number: `zarbolink assign COM" + std::to_string(free) + " " + device.device + "`";
}

}  // namespace

void printPorts(std::ostream& out, const std::vector<SerialDevice>& devices, const DeviceLayout& layout) {
    for (const SerialDevice& device : devices) {
        out << device.device << ": " << comText(device, layout) << '\n';
        if (device.usb) {
            const UsbIdentity& usb = *device.usb;
            out << "    USB " << escaped(usb.vendorId) << ':' << escaped(usb.productId);
            // Either text may be empty when sysfs has no such attribute; skipping it avoids a
            // dangling comma.
            for (const std::string* text : {&usb.manufacturer, &usb.product}) {
                if (!text->empty()) out << ", " << escaped(*text);
            }
            if (!usb.serial.empty()) out << ", serial " << escaped(usb.serial);
            out << '\n';
        }
        if (!device.latencyTimer.empty()) out << "    latency timer " << escaped(device.latencyTimer) << " ms\n";
        if (!device.byId.empty()) out << "    " << device.byId << '\n';
    }
}

void printPortsJson(std::ostream& out, const std::vector<SerialDevice>& devices) {
    out << '[';
    // Empty before the first object and a comma from then on, since JSON allows no trailing comma.
    const char* separator = "";
    for (const SerialDevice& device : devices) {
        out << separator << "\n  {\"device\": " << jsonString(device.device)
            << ", \"by_id\": " << jsonStringOrNull(device.byId) << ", \"usb\": ";
        if (device.usb) {
            const UsbIdentity& usb = *device.usb;
            out << "{\"vid\": " << jsonString(usb.vendorId) << ", \"pid\": " << jsonString(usb.productId)
                << ", \"manufacturer\": " << jsonStringOrNull(usb.manufacturer)
                << ", \"product\": " << jsonStringOrNull(usb.product)
                << ", \"serial\": " << jsonStringOrNull(usb.serial) << '}';
        } else {
            out << "null";
        }
        // 0 stands for no COM number inside the program and becomes null here.
        out << ", \"com\": " << (device.com == 0 ? "null" : std::to_string(device.com))
            << ", \"com_via\": " << jsonStringOrNull(device.via) << '}';
        separator = ",";
    }
    out << (devices.empty() ? "]\n" : "\n]\n");
}
