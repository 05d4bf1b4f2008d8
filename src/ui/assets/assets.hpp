#pragma once
// The browser assets the agent serves itself, so the console needs no
// internet connection, and the addresses a page head uses for them.
#include <string>
#include <string_view>

#include "ui/action/context.hpp"
#include "ui/server/head.hpp"

namespace varlo::ui {

class App;

// Where the embedded assets are mounted.
inline constexpr std::string_view kAssetPrefix = "/__assets/";

// Addresses of the browser assets. They are deployment settings; the
// defaults are the agent's own asset mount.
struct AssetLinks {
  // Hosts the browser may connect to early (stylesheets, then font files).
  std::string fontStylesheetHost = "/__assets/";
  std::string fontFileHost = "/__assets/";
  // Inter, weights 400 to 900.
  std::string interStylesheet = "/__assets/inter.css";
  // The Material Icons font.
  std::string iconStylesheet = "/__assets/material-icons.css";
  // The Tailwind CSS browser build, major version 4.
  std::string tailwindScript = "/__assets/tailwind.js";
  // JetBrains Mono (400 to 600) and Plus Jakarta Sans (400 to 700).
  std::string consoleFontsStylesheet = "/__assets/console-fonts.css";
};

// The head links of an application: these addresses and the `<script>`
// element holding the client runtime (trimmed).
HeadLinks MakeHeadLinks(const AssetLinks& links = {});

// A stylesheet link element for an address (escaped).
std::string StylesheetLink(std::string_view href);
// A preconnect link element for a host; with `crossorigin` when asked.
std::string PreconnectLink(std::string_view host, bool crossorigin);

// Serves one asset: `path` is the request path. GET and HEAD only; the asset
// with its media type, a year-long immutable cache lifetime and an ETag
// (304 when If-None-Match holds it); 404 for an unknown asset.
void ServeAsset(const Request& request, Response& response);

// Mounts the embedded assets on the application under `kAssetPrefix`.
void MountAssets(App& app);

}  // namespace varlo::ui
