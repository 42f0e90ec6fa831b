// SPDX-License-Identifier: MIT
#include "assets.h"

#include <algorithm>
#include <iterator>

// Written at build time by embed.cmake from web/.
extern const Asset embeddedAssets[];
extern const size_t embeddedAssetCount;

const Asset* findAsset(std::string_view target) {
    target = target.substr(0, target.find('?'));
    if (target == "/") target = "/index.html";
    const Asset* end = embeddedAssets + embeddedAssetCount;
    const Asset* found = std::find_if(embeddedAssets, end, [&](const Asset& asset) { return target == asset.path; });
    return found == end ? nullptr : found;
}
