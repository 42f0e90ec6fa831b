// SPDX-License-Identifier: MIT
// The device policy's shared table of cases (policyCases.txt), as the C++
// suites read it; the Python suite reads the same file.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "devicePolicy.h"

namespace policyCases {

using Row = std::vector<std::string>;

// The rows of table (first column dropped), in the file's order.
inline std::vector<Row> rowsOf(const std::string& table) {
    std::ifstream file(POLICY_CASES);
    // Throws, because an empty table would let the suites run no case and still pass.
    if (!file) throw std::runtime_error("cannot read " POLICY_CASES);
    std::vector<Row> rows;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        Row columns;
        for (size_t start = 0;;) {
            const size_t end = line.find(" | ", start);
            // Columns are parted by a bar with a blank on each side, so a bar without blanks stays
            // in the text. "holder | a | b" is split into holder, a and b, and the row returned is
            // {a, b}. Outer blanks only align the table and are cut off.
            std::string column = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
            while (!column.empty() && column.back() == ' ') column.pop_back();
            while (!column.empty() && column.front() == ' ') column.erase(0, 1);
            columns.push_back(column);
            if (end == std::string::npos) break;
            start = end + 3;
        }
        if (columns.front() == table) rows.emplace_back(columns.begin() + 1, columns.end());
    }
    return rows;
}

// The PIDs that a content's placeholders stand for.
struct Pids {
    pid_t live, dead, self, init;
};

// text with its escapes and placeholders replaced (see policyCases.txt).
inline std::string expand(const std::string& text, const Pids& pids) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char c = text[++i];
            if (c == 'n') out += '\n';
            else if (c == 'r') out += '\r';
            else if (c == 't') out += '\t';
            else if (c == 'x') {
                out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else out += c;
        } else if (text[i] == '{') {
            const size_t close = text.find('}', i);
            const std::string inside = text.substr(i + 1, close - i - 1);
            i = close;
            const size_t colon = inside.find(':');
            const std::string name = inside.substr(0, colon);
            const std::string form = colon == std::string::npos ? "" : inside.substr(colon + 1);
            if (name == "spaces") {
                out += std::string(std::stoul(form), ' ');
                continue;
            }
            if (name == "marker") {
                out += ZARBOLINK_LAYOUT_MARKER;
                continue;
            }
            const pid_t pid = name == "live"   ? pids.live
                              : name == "dead" ? pids.dead
                              : name == "self" ? pids.self
                                               : pids.init;
            if (form == "bin") {
                const int32_t value = pid;
                out.append(reinterpret_cast<const char*>(&value), sizeof value);
            } else {
                char number[16];
                std::snprintf(number, sizeof number, form == "10" ? "%10d" : "%d", static_cast<int>(pid));
                out += number;
            }
        } else {
            out += text[i];
        }
    }
    return out;
}

// Puts the lock file of a row (kind, content) at path.
inline void placeLock(const std::string& path, const std::string& kind, const std::string& content) {
    namespace fs = std::filesystem;
    // Anything left at path goes first: a stream would write through an old link into its target,
    // and would wait for a reader on an old FIFO.
    fs::remove(path);
    if (kind == "fifo") {
        // A FIFO has no stored content, so content is not used here.
        mkfifo(path.c_str(), 0644);
    } else if (kind == "symlink") {
        // The target gets the content in full, so that such a row differs from one with a plain
        // file just by the link.
        std::ofstream(path + ".target", std::ios::binary) << content;
        fs::create_symlink(path + ".target", path);
    } else {
        std::ofstream(path, std::ios::binary) << content;
    }
}

inline void removeLock(const std::string& path) {
    std::filesystem::remove(path);
    // Removing the link leaves its target behind. For the other kinds there is no such file, which
    // fs::remove does not treat as an error.
    std::filesystem::remove(path + ".target");
}

}  // namespace policyCases
