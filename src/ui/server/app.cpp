// The application object: construction, page routes and the route manifest.
#include "ui/server/app.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "codec/json_writer.hpp"
#include "ui/element/random_string.hpp"
#include "ui/server/detail/log.hpp"
#include "ui/server/detail/server.hpp"
#include "ui/server/detail/page_shell.hpp"
#include "ui/server/detail/sweeper.hpp"

namespace varlo::ui {
namespace {

// The message is flushed before abort so it reaches stderr.
[[noreturn]] void abortWith(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

// Strips every leading and trailing slash: "//a/b/" becomes "a/b".
std::string_view trimSlashes(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

// Empty pieces are kept: "/" gives one empty segment, and "/a//b" gives "a", "", "b".
std::vector<std::string> splitSegments(std::string_view path) {
  std::vector<std::string> segments;
  std::string_view rest = trimSlashes(path);
  while (true) {
    const std::size_t slash = rest.find('/');
    segments.emplace_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return segments;
}

}  // namespace

// Built once, on first use: "i" followed by 15 random characters.
const Attr& ContentID() {
  static const Attr id = [] {
    Attr attr;
    attr.ID = "i";
    attr.ID += RandomString(15);
    return attr;
  }();
  return id;
}

// HTMLHead reads options.head before options_ takes options by move, which relies on HTMLHead
// being declared before options_.
App::App(std::string language, AppOptions options)
    : Lanugage(std::move(language)),
      HTMLHead(DefaultHead(options.head)),
      options_(std::move(options)),
      pageShells_(std::make_unique<detail::PageShells>()) {
  HTMLBody = [](const std::string& htmlClass) { return DocumentShell(htmlClass, ContentID().ID); };
}

std::unique_ptr<App> MakeApp(std::string defaultLanguage, AppOptions options) {
  return std::make_unique<App>(std::move(defaultLanguage), std::move(options));
}

// An injected clock lets tests drive session and heartbeat time.
SteadyTime App::now() const { return options_.clock ? options_.clock() : std::chrono::steady_clock::now(); }

void App::debugLine(std::string message) {
  std::string line = "tesk: ";
  line += message;
  detail::logLine(line);
}

void App::Page(std::string_view path, std::string_view title, PageHandler handler) {
  if (path.empty()) abortWith("Page path cannot be empty");
  if (title.empty()) abortWith("Page title cannot be empty");
  std::unique_lock lock(routesMu);
  const std::string key(path);
  if (routes.contains(key)) {
    lock.unlock();
    abortWith("Page path already registered: " + key);
  }
  Route route;
  route.Path = key;
  route.Title = std::string(title);
  route.Handler = std::move(handler);
  route.Pattern = key;
  route.Segments = splitSegments(key);
  for (const std::string& segment : route.Segments) {
    // A braced segment such as "{id}" is a parameter named "id"; "{}" gives an empty name.
    if (segment.size() >= 2 && segment.front() == '{' && segment.back() == '}') {
      route.ParamNames.push_back(segment.substr(1, segment.size() - 2));
      route.HasParams = true;
    }
  }
  routes.emplace(key, std::move(route));
}

// The exact key is tried first, so "/users/new" wins over "/users/{id}".
std::optional<RouteMatch> App::matchRoute(std::string_view path) const {
  std::shared_lock lock(routesMu);
  if (auto exact = routes.find(std::string(path)); exact != routes.end()) {
    return RouteMatch{exact->second, {}};
  }
  const std::vector<std::string> parts = splitSegments(path);
  for (const auto& [key, route] : routes) {
    // Only parameter routes with the same segment count are tried, in ascending key order, and the
    // first match wins.
    if (!route.HasParams || route.Segments.size() != parts.size()) continue;
    std::map<std::string, std::string> params;
    bool matched = true;
    for (std::size_t i = 0; i < parts.size() && matched; ++i) {
      const std::string& segment = route.Segments[i];
      if (segment.size() >= 2 && segment.front() == '{' && segment.back() == '}') {
        // The parameter takes the segment text as it is, even when empty.
        params[segment.substr(1, segment.size() - 2)] = parts[i];
      } else {
        // A literal mismatch stops the loop for this route.
        matched = segment == parts[i];
      }
    }
    if (matched) return RouteMatch{route, std::move(params)};
  }
  return std::nullopt;
}

// Plain routes map to their path, and patterns map to an object:
// {"/":"/","/u/{id}":{"path":"/u/{id}","pattern":true}}.
std::string App::routeManifest() const {
  std::string out = "{";
  std::shared_lock lock(routesMu);
  bool first = true;
  for (const auto& [key, route] : routes) {  // std::map: ascending key order
    if (!first) out += ',';
    first = false;
    codec::AppendJsonString(out, key);
    out += ':';
    if (route.HasParams) {
      out += "{\"path\":";
      codec::AppendJsonString(out, route.Path);
      out += ",\"pattern\":true}";
    } else {
      codec::AppendJsonString(out, route.Path);
    }
  }
  out += '}';
  return out;
}

bool isSecure(const Request& request) {
  if (request.secure) return true;
  const std::vector<std::string> values = request.HeaderValues("X-Forwarded-Proto");
  if (values.empty()) return false;
  std::string_view first = values.front();
  // Only the first item of the first header value counts: " HTTPS, http" is trimmed and
  // lower-cased to "https".
  first = first.substr(0, first.find(','));
  while (!first.empty() && std::isspace(static_cast<unsigned char>(first.front()))) first.remove_prefix(1);
  while (!first.empty() && std::isspace(static_cast<unsigned char>(first.back()))) first.remove_suffix(1);
  std::string lower(first);
  std::ranges::transform(lower, lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return lower == "https";
}

}  // namespace varlo::ui
