// A Windows host for the tests: loads ZarboLink.dll with LoadLibrary and runs
// the steps given on its command line in order, one output line per step:
//   <step> <result> <milliseconds>
// Steps: name[:arg[:arg]] calls an export found by name, #ordinal[:arg...]
// one found by ordinal, "unload" frees the library and "claim:d" opens
// \\.\COMd exclusively and closes it again (result 1, or -GetLastError()).
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Export0 = int32_t(WINAPI*)();
using Export1 = int32_t(WINAPI*)(int32_t);
using Export2 = int32_t(WINAPI*)(int32_t, int32_t);

std::vector<std::string> split(const std::string& step) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t colon; (colon = step.find(':', start)) != std::string::npos; start = colon + 1)
        parts.push_back(step.substr(start, colon - start));
    parts.push_back(step.substr(start));
    return parts;
}

FARPROC resolve(HMODULE library, const std::string& name) {
    if (name[0] == '#') return GetProcAddress(library, MAKEINTRESOURCEA(std::atoi(name.c_str() + 1)));
    return GetProcAddress(library, name.c_str());
}

// The export's argument count is taken from the step, as a host's declaration would.
int32_t callExport(FARPROC function, const std::vector<std::string>& parts) {
    const auto argument = [&](size_t i) { return static_cast<int32_t>(std::strtol(parts[i].c_str(), nullptr, 0)); };
    switch (parts.size()) {
        case 1: return reinterpret_cast<Export0>(function)();
        case 2: return reinterpret_cast<Export1>(function)(argument(1));
        default: return reinterpret_cast<Export2>(function)(argument(1), argument(2));
    }
}

int32_t claim(const std::string& digit) {
    const std::string path = "\\\\.\\COM" + digit;
    const HANDLE device = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED, nullptr);
    if (device == INVALID_HANDLE_VALUE) return -static_cast<int32_t>(GetLastError());
    CloseHandle(device);
    return 1;
}

double millisecondsBetween(LARGE_INTEGER start, LARGE_INTEGER end) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: host ZarboLink.dll step...\n");
        return 2;
    }
    HMODULE library = LoadLibraryA(argv[1]);
    if (library == nullptr) {
        std::printf("load -%lu 0\n", GetLastError());
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        const std::string step = argv[i];
        const std::vector<std::string> parts = split(step);
        LARGE_INTEGER start, end;
        QueryPerformanceCounter(&start);
        int32_t result;
        if (step == "unload") {
            result = FreeLibrary(library) ? 1 : 0;
            library = nullptr;
        } else if (parts[0] == "claim") {
            result = claim(parts.at(1));
        } else if (FARPROC function = library != nullptr ? resolve(library, parts[0]) : nullptr) {
            result = callExport(function, parts);
        } else {
            std::printf("%s missing 0\n", step.c_str());
            std::fflush(stdout);
            continue;
        }
        QueryPerformanceCounter(&end);
        std::printf("%s %ld %.1f\n", step.c_str(), static_cast<long>(result), millisecondsBetween(start, end));
        std::fflush(stdout);
    }
    return 0;
}
