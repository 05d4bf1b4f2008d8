// Serving the embedded browser assets and the head links that point at them.
#include "ui/assets/assets.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "ui/assets/embedded.hpp"
#include "ui/element/elements.hpp"
#include "ui/js/client_script.hpp"
#include "ui/server/app.hpp"

namespace varlo::ui {

namespace {

// `type` and `data` view the embedded bytes; the tag is computed once per asset.
struct Served {
  std::string_view type;
  std::string_view data;
  std::string etag;
};

// A strong validator from the content: FNV-1a over the bytes and the size.
std::string contentTag(std::string_view data) {
  // These are the 64-bit FNV offset basis and prime. The tag is the quoted hash in 16 hex digits,
  // a dash, and the size in hex, so a 3-byte asset ends in "-3".
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : data) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return fmt::format("\"{:016x}-{:x}\"", h, data.size());
}

const std::map<std::string_view, Served, std::less<>>& catalogue() {
  // Built on the first call and never freed, so the table stays usable until exit; on a duplicate
  // path, emplace keeps the first asset.
  static const auto* const table = [] {
    auto* map = new std::map<std::string_view, Served, std::less<>>();
    for (const EmbeddedAsset& a : EmbeddedAssets()) {
      map->emplace(a.path, Served{a.type, a.data, contentTag(a.data)});
    }
    return map;
  }();
  return *table;
}

// True when an If-None-Match header names this tag (or is "*").
bool tagMatches(std::string_view header, std::string_view tag) {
  // Splits on commas, trims spaces and tabs and drops a weak "W/" prefix, so `W/"abc"` matches the
  // tag `"abc"`. An empty header matches nothing.
  while (!header.empty()) {
    std::size_t comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item.starts_with("W/")) item.remove_prefix(2);
    if (item == "*" || item == tag) return true;
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return false;
}

// Header names are compared ignoring ASCII case only.
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] - 'A' + 'a') : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? char(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

// The first matching header wins; an absent header yields an empty view.
std::string_view headerOf(const Request& request, std::string_view name) {
  for (const auto& [key, value] : request.headers) {
    if (sameName(key, name)) return value;
  }
  return {};
}

void setHeader(Response& response, std::string_view name, std::string value) {
  // Any earlier header of the same name is removed, so each name appears once.
  std::erase_if(response.headers, [&](const auto& h) { return sameName(h.first, name); });
  response.headers.emplace_back(std::string(name), std::move(value));
}

void plain(Response& response, int status, std::string_view text) {
  response.status = status;
  setHeader(response, "Content-Type", "text/plain; charset=utf-8");
  response.Write(text);
  response.Write("\n");
}

}  // namespace

HeadLinks MakeHeadLinks(const AssetLinks& links) {
  HeadLinks head;
  head.fontStylesheetHost = links.fontStylesheetHost;
  head.fontFileHost = links.fontFileHost;
  head.interStylesheet = links.interStylesheet;
  head.iconStylesheet = links.iconStylesheet;
  head.tailwindScript = links.tailwindScript;
  head.clientScript = Script(ClientScript());
  return head;
}

std::string StylesheetLink(std::string_view href) {
  return fmt::format("<link rel=\"stylesheet\" href=\"{}\">", HtmlEscape(href));
}

std::string PreconnectLink(std::string_view host, bool crossorigin) {
  return fmt::format("<link rel=\"preconnect\" href=\"{}\"{}>", HtmlEscape(host), crossorigin ? " crossorigin" : "");
}

void ServeAsset(const Request& request, Response& response) {
  std::string_view path = request.path;
  // The method is checked before the path, so a POST to an unknown path gets 405, not 404.
  if (request.method != "GET" && request.method != "HEAD") {
    setHeader(response, "Allow", "GET, HEAD");
    plain(response, 405, "Method not allowed");
    return;
  }
  if (!path.starts_with(kAssetPrefix)) {
    plain(response, 404, "Not found");
    return;
  }
  path.remove_prefix(kAssetPrefix.size());
  const auto& table = catalogue();
  auto it = table.find(path);
  if (it == table.end()) {
    plain(response, 404, "Not found");
    return;
  }
  const Served& asset = it->second;
  // Cache-Control and ETag are set before the 304 test, so a 304 carries them too.
  setHeader(response, "Cache-Control", "public, max-age=31536000, immutable");
  setHeader(response, "ETag", asset.etag);
  if (tagMatches(headerOf(request, "If-None-Match"), asset.etag)) {
    // A 304 is sent with no body and no Content-Type.
    response.status = 304;
    return;
  }
  response.status = 200;
  setHeader(response, "Content-Type", std::string(asset.type));
  // HEAD gets the status and headers but no bytes.
  if (request.method == "GET") response.Write(asset.data);
}

void MountAssets(App& app) {
  // Registered under the prefix; ServeAsset strips the prefix again to look up the asset.
  app.assetHandlers[std::string(kAssetPrefix)] = [](Request& request, Response& response) {
    ServeAsset(request, response);
  };
}

}  // namespace varlo::ui
