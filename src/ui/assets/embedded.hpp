#pragma once
// The browser assets compiled into the executable, each under its path below
// the asset prefix ("tailwind.js", "fonts/inter-latin-400-normal.woff2", ...).
#include <span>
#include <string_view>

namespace varlo::ui {

struct EmbeddedAsset {
  std::string_view path;  // below the asset prefix, without a leading "/"
  std::string_view type;  // media type
  std::string_view data;  // the bytes
};

// Every embedded asset, in no particular order.
std::span<const EmbeddedAsset> EmbeddedAssets();

}  // namespace varlo::ui
