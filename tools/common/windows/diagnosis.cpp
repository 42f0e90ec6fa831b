// SPDX-License-Identifier: MIT
// The diagnosis on Windows, from what CreateFile says about \\.\COMd.
#include <windows.h>

#include "diagnosis.h"
#include "zarbolink.h"

namespace {

std::string comName(int port) { return "COM" + std::to_string(port); }

std::string devicePath(int port) { return "\\\\.\\COM" + std::to_string(port); }

// CreateFile's error for the port opened as the library opens it; 0 when it opens.
DWORD openError(int port) {
    const HANDLE device = CreateFileA(devicePath(port).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED, nullptr);
    if (device == INVALID_HANDLE_VALUE) return GetLastError();
    CloseHandle(device);
    return 0;
}

// ERROR_NO_SUCH_DEVICE, which mingw's winerror.h lacks. Wine gives it where
// the name leads to something that is no device.
constexpr DWORD noSuchDevice = 433;

bool isMissing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == noSuchDevice;
}

// "error N: the system's words", without their closing full stop and line break.
std::string systemWords(DWORD error) {
    char text[256] = "";
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                        text, sizeof text, nullptr);
    std::string words(text, length);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.')) words.pop_back();
    const std::string number = "error " + std::to_string(error);
    return words.empty() ? number : number + ": " + words;
}

}  // namespace

std::string portAboveNineInWords(int port) {
    return "the library reaches COM1 to COM9 only: give " + comName(port) +
           " a number from 1 to 9 in Device Manager (Ports (COM & LPT), the port's Properties, Port Settings, "
           "Advanced, COM Port Number)";
}

std::string openFailureInWords(const DeviceLayout&, int port) {
    if (port < 1 || port > 9) return comName(port) + ": no such port: " + portAboveNineInWords(port);
    const DWORD error = openError(port);
    const std::string com = comName(port);
    if (isMissing(error))
        return com + ": no such port: Windows has no " + com + " (" + systemWords(error) +
               "); `zarbolink ports` lists the COM ports, as Device Manager does under Ports (COM & LPT)";
    // Windows gives one program at a time a COM port and refuses the next
    // with access denied, as it refuses a user the port's rights do not admit.
    if (error == ERROR_ACCESS_DENIED)
        return com + " is in use by another program, or access to it is denied (error " + std::to_string(error) +
               "): close the program that has it (a terminal, a serial monitor, another zarbolink) and try again";
    if (error == ERROR_SHARING_VIOLATION)
        return com + " is in use by another program (error " + std::to_string(error) + "): close it and try again";
    if (error == 0) return com + ": could not open " + devicePath(port) + ", which is free now";
    return com + ": cannot open " + devicePath(port) + ": " + systemWords(error);
}

std::string holderInWords(const DeviceLayout&, int) { return {}; }

bool reachesNoDevice(const DeviceLayout&, int port) { return isMissing(openError(port)); }

std::string routeInWords(const DeviceLayout&, int port) { return devicePath(port); }

std::string failureInWords(const DeviceLayout& layout, int port, int32_t result, bool firstExchange) {
    const std::string com = comName(port);
    if (result == ZARBOLINK_OPEN_FAILED) return openFailureInWords(layout, port) + " (" + std::to_string(result) + ")";
    if (result == ZARBOLINK_NO_REPLY && firstExchange)
        return "no reply from the board on " + com + " (" + devicePath(port) +
               "): is it switched on and on this port? `zarbolink find` looks on every port (" +
               std::to_string(result) + ")";
    return com + ": " + zarbolink_strerror(result);
}
