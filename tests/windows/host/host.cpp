// SPDX-License-Identifier: MIT
// A Windows host for the tests: loads ZarboLink.dll with LoadLibrary and runs
// the steps given on its command line in order, one output line per step:
//   <step> <result or "missing"> <milliseconds>
// Steps: name[:arg[:arg]] calls an export found by name, #ordinal[:arg...]
// one found by ordinal, "unload" frees the library, and "wait" blocks until
// a line arrives on standard input, so that the caller can look at the
// device in between.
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

template <typename Export>
Export as(FARPROC function) {
    return reinterpret_cast<Export>(reinterpret_cast<void (*)()>(function));
}

// The export's argument count is taken from the step, as a host's declaration would.
int32_t callExport(FARPROC function, const std::vector<std::string>& parts) {
    const auto argument = [&](size_t i) { return static_cast<int32_t>(std::strtol(parts[i].c_str(), nullptr, 0)); };
    switch (parts.size()) {
        case 1: return as<Export0>(function)();
        case 2: return as<Export1>(function)(argument(1));
        default: return as<Export2>(function)(argument(1), argument(2));
    }
}

double millisecondsBetween(LARGE_INTEGER start, LARGE_INTEGER end) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

void report(const std::string& step, const std::string& result, double milliseconds) {
    std::printf("%s %s %.1f\n", step.c_str(), result.c_str(), milliseconds);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: zarbolink-host ZarboLink.dll step...\n");
        return 2;
    }
    HMODULE library = LoadLibraryA(argv[1]);
    if (library == nullptr) {
        report("load", std::to_string(-static_cast<long>(GetLastError())), 0);
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        const std::string step = argv[i];
        if (step == "wait") {
            // Reported first: the caller looks, then sends a line.
            report(step, "1", 0);
            char line[16];
            if (std::fgets(line, sizeof line, stdin) == nullptr) return 1;
            continue;
        }
        LARGE_INTEGER start, end;
        QueryPerformanceCounter(&start);
        int32_t result;
        if (step == "unload") {
            result = FreeLibrary(library) ? 1 : 0;
            library = nullptr;
        } else if (FARPROC function = library != nullptr ? resolve(library, split(step)[0]) : nullptr) {
            result = callExport(function, split(step));
        } else {
            report(step, "missing", 0);
            continue;
        }
        QueryPerformanceCounter(&end);
        report(step, std::to_string(result), millisecondsBetween(start, end));
    }
    return 0;
}
