#pragma once

#include <span>
#include <string_view>

namespace flowchamber::explore {

// The page's files from src/explore/web, built into the program so that it reads none at run time.
struct WebAsset {
    std::string_view name; // "index.html", "explore.js", ...
    std::string_view bytes;
};
std::span<const WebAsset> webAssets();

} // namespace flowchamber::explore
