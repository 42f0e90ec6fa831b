// SPDX-License-Identifier: MIT
#include "portsOutput.h"

#include <cstdio>
#include <filesystem>

namespace {

// The loop takes bytes as unsigned, so that those from 0x80 up do not compare as negative and fall
// under the control characters. They pass through as they are, which keeps UTF-8 text in UTF-8.
std::string jsonString(const std::string& text) {
    std::string quoted = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            quoted += escaped;
        } else {
            quoted += static_cast<char>(c);
        }
    }
    return quoted + '"';
}

// A device's own words for a terminal: printable ASCII as it is, a backslash
// doubled, any other byte as \xNN, so that no control sequence gets through.
std::string escaped(const std::string& text) {
    std::string shown;
    for (const unsigned char c : text) {
        if (c == '\\') {
            shown += "\\\\";
        } else if (c >= 0x20 && c < 0x7f) {
            shown += static_cast<char>(c);
        } else {
            // Four characters and the null fit: the escape byte becomes \x1b. A real backslash is
            // doubled above, so the two cannot be confused.
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", c);
            shown += code;
        }
    }
    return shown;
}

// An empty field becomes a bare null, so a script can tell a missing value from text.
std::string jsonStringOrNull(const std::string& text) { return text.empty() ? "null" : jsonString(text); }

// via decides the wording, and device.com is shown only when via names a way. A device no number
// reaches gets the assign command to type, with the lowest free number filled in.
std::string comText(const SerialDevice& device, const DeviceLayout& layout) {
    const std::string com = "COM" + std::to_string(device.com);
    if (device.via == "user") return com + " (assigned, for this user)";
    if (device.via == "assigned") return com + " (assigned)";
    if (device.via == "prefix")
        return com + " (" + std::filesystem::path(prefixPathFor(layout, device.com)).filename().string() + ")";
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
            // Pointers spare copying the two strings into the list.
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
    // Empty before the first device and a comma after it, so no comma trails the last one.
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
        // COM number 0 stands for none and is written as null; a real number goes out without
        // quotes.
        out << ", \"com\": " << (device.com == 0 ? "null" : std::to_string(device.com))
            << ", \"com_via\": " << jsonStringOrNull(device.via) << '}';
        separator = ",";
    }
    // With no device the output is [] on one line; otherwise the bracket closes on a line of its
    // own.
    out << (devices.empty() ? "]\n" : "\n]\n");
}
