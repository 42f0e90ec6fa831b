// SPDX-License-Identifier: MIT
#include "assets.h"

#include <algorithm>
#include <iterator>
#include <string>

// Written at build time by embed.cmake from web/.
extern const Asset embeddedAssets[];
extern const size_t embeddedAssetCount;

const Asset* findAsset(std::string_view target) {
    target = target.substr(0, target.find('?'));
    std::string path(target == "/" ? "/index.html" : target);
    if (path.find('.') == std::string::npos) path += ".html";  // "/blocks" is the page blocks.html
    const Asset* end = embeddedAssets + embeddedAssetCount;
    const Asset* found = std::find_if(embeddedAssets, end, [&](const Asset& asset) { return path == asset.path; });
    return found == end ? nullptr : found;
}
