// SPDX-License-Identifier: MIT
// The dashboard's files, built into the program.
#pragma once

#include <cstddef>
#include <string_view>

struct Asset {
    const char* path;  // as requested, e.g. "/zarbolink.js"
    const char* type;  // Content-Type
    const unsigned char* data;
    size_t size;
};

// The file a request target names ("/" is "/index.html", a name without an
// extension the page of that name: "/blocks" is "/blocks.html"; a query is
// ignored), or nullptr when there is none.
const Asset* findAsset(std::string_view target);
