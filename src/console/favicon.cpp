// The console's icon: the header's logo (the "hub" symbol on the amber
// tile) as an SVG, served at "/favicon.ico", where browsers look for it.
#include <mutex>
#include <string_view>

#include "console/console.hpp"
#include "ui/server/app.hpp"

namespace varlo::console {

namespace {

// The tile is 36 units square like the header's; the symbol is the 24-unit
// Material "hub" glyph drawn at 20 units, centred, as in the header.
constexpr std::string_view kIcon =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 36 36"><defs><linearGradient id="tile" x1="0" )svg"
    R"svg(y1="0" x2="1" y2="1"><stop offset="0" stop-color="#fbbf24"/><stop offset="1" stop-color="#d97706"/>)svg"
    R"svg(</linearGradient></defs><rect width="36" height="36" rx="8" fill="url(#tile)"/><path )svg"
    R"svg(transform="translate(8 8) scale(0.8333)" fill="#0f172a" d="M8.4 18.2c.38.5.6 1.12.6 1.8 0 1.66-1.34 )svg"
    R"svg(3-3 3s-3-1.34-3-3 1.34-3 3-3c.44 0 .85.09 )svg"
    R"svg(1.23.26l1.41-1.77c-.92-1.03-1.29-2.39-1.09-3.69l-2.03-.68c-.54.83-1.46 1.38-2.52 1.38-1.66 )svg"
    R"svg(0-3-1.34-3-3s1.34-3 3-3 3 1.34 3 3c0 .07 0 .14-.01.21l2.03.68c.64-1.21 1.82-2.09 )svg"
    R"svg(3.22-2.32V5.91C9.96 5.57 9 4.4 9 3c0-1.66 1.34-3 3-3s3 1.34 3 3c0 1.4-.96 2.57-2.25 )svg"
    R"svg(2.91v2.16c1.4.23 2.58 1.11 3.22 2.32l2.03-.68c-.01-.07-.01-.14-.01-.21 0-1.66 1.34-3 3-3s3 1.34 3 )svg"
    R"svg(3-1.34 3-3 3c-1.06 0-1.98-.55-2.52-1.37l-2.03.68c.2 1.29-.16 2.65-1.09 3.69l1.41 )svg"
    R"svg(1.77c.38-.17.79-.26 1.23-.26 1.66 0 3 1.34 3 3s-1.34 3-3 )svg"
    R"svg(3-3-1.34-3-3c0-.68.22-1.3.6-1.8l-1.41-1.77c-1.35.75-3.01.76-4.37 0L8.4 18.2z"/></svg>)svg";

void serveIcon(ui::Request& request, ui::Response& response) {
  response.status = 200;
  response.SetHeader("Content-Type", "image/svg+xml");
  response.SetHeader("Cache-Control", "public, max-age=86400");
  if (request.method == "GET") response.Write(kIcon);
}

}  // namespace

void MountIcon(ui::App& app) {
  // The link names the type, since the icon is an SVG under the customary name.
  app.HTMLHead.push_back(R"(<link rel="icon" type="image/svg+xml" href="/favicon.ico">)");
  std::unique_lock lock(app.customRoutesMu);
  for (const char* method : {"GET", "HEAD"}) app.customRoutes.push_back({method, "/favicon.ico", serveIcon});
}

}  // namespace varlo::console
