// The HTTP front: security headers, the status table, page renders, page
// fetches and action calls, each under a fault guard.
#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "base/ascii_text.hpp"
#include "ui/action/registry.hpp"
#include "ui/element/elements.hpp"
#include "ui/live/element_tree.hpp"
#include "ui/live/live_channel.hpp"
#include "ui/server/app.hpp"
#include "ui/server/detail/log.hpp"
#include "ui/server/detail/page_shell.hpp"
#include "ui/server/detail/url.hpp"

namespace varlo::ui {
namespace {

// Any body already written is cleared first, so the answer holds only this text and a newline.
void plainText(Response& res, int status, std::string_view text) {
  res.status = status;
  res.SetHeader("Content-Type", "text/plain; charset=utf-8");
  res.body.clear();
  res.Write(text);
  res.Write("\n");
}

// HSTS is sent only when isSecure says the request is secure; the other headers go on every
// answer.
void setSecurityHeaders(const Request& req, Response& res) {
  if (isSecure(req)) res.SetHeader("Strict-Transport-Security", "max-age=31536000; includeSubDomains; preload");
  res.SetHeader("X-Frame-Options", "DENY");
  res.SetHeader("X-Content-Type-Options", "nosniff");
  res.SetHeader("X-XSS-Protection", "1; mode=block");
  res.SetHeader("Referrer-Policy", "strict-origin-when-cross-origin");
  res.SetHeader("Permissions-Policy", "camera=(), microphone=(), geolocation=(), payment=()");
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// Runs `work`; an exception escaping it is logged and answered by `onFault`.
template <class Work, class OnFault>
void guarded(Response& res, Work work, OnFault onFault) {
  std::string what;
  try {
    work();
    return;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown exception";
  }
  // The body that work wrote is cleared and the status becomes 500, then onFault writes the fault
  // answer; headers that work set are kept.
  detail::logLine("handler panic recovered: " + what);
  res.status = 500;
  res.body.clear();
  onFault();
}

void errorPageAnswer(Response& res) {
  res.SetHeader("Content-Type", "text/html; charset=utf-8");
  res.Write(devErrorPage());
}

void errorElementAnswer(Response& res) {
  auto el = htmlToJSElement(devErrorCard());
  res.SetHeader("Content-Type", "application/json; charset=utf-8");
  // If the error card doesn't convert, a plain "Error" span is sent in its place.
  res.Write("{\"el\":" + (el ? ToJson(*el) : ToJson(JSElement::Span("Error"))) + "}");
}

class Front {
 public:
  Front(App& app, Request& req, Response& res) : app_(app), req_(req), res_(res) {}

  // The order matters. A websocket upgrade that reaches the front gets 404. Mounted assets and
  // custom routes take any method; after them, only GET, POST and HEAD pass. Every POST is a page
  // fetch, GET renders a matched route, and HEAD or an unmatched GET gets 404.
  void serve() {
    // All Upgrade values are joined and lowercased, so "WebSocket" in any of them matches.
    if (ascii::LowerCase(joined(req_.HeaderValues("Upgrade"), " ")).find("websocket") != std::string::npos) {
      return plainText(res_, 404, "404 page not found");
    }
    if (serveMounted()) return;
    if (req_.method != "GET" && req_.method != "POST" && req_.method != "HEAD") {
      return plainText(res_, 405, "Method not allowed");
    }
    if (req_.method == "POST") return pageFetch();
    if (req_.method == "GET") {
      if (auto match = app_.matchRoute(req_.path)) return pageRender(*match);
    }
    plainText(res_, 404, "Not found");
  }

 private:
  bool serveMounted() {
    const RawHandler* mount = nullptr;
    std::size_t longest = 0;
    for (const auto& [prefix, handler] : app_.assetHandlers) {
      // The longest matching prefix wins: with "/__assets/" and "/__assets/fonts/" both mounted,
      // "/__assets/fonts/a.woff" goes to the second. Of equal prefixes, the first seen is kept.
      if (req_.path.starts_with(prefix) && (mount == nullptr || prefix.size() > longest)) {
        mount = &handler;
        longest = prefix.size();
      }
    }
    if (mount != nullptr) {
      (*mount)(req_, res_);
      return true;
    }
    RawHandler custom;
    {
      std::shared_lock lock(app_.customRoutesMu);
      for (const CustomRoute& route : app_.customRoutes) {
        // A custom route needs an exact match of method and path. The first match is copied, so it
        // runs after the shared lock is released.
        if (route.Method == req_.method && route.Path == req_.path) custom = route.Handler;
        if (custom) break;
      }
    }
    if (!custom) return false;
    custom(req_, res_);
    return true;
  }

  void pageRender(const RouteMatch& match) {
    Context ctx = makeContext(app_, req_, res_);
    ctx.pathParams = match.params;
    guarded(
        res_,
        [&] {
          const std::string manifest = "<script>window.__routes = " + app_.routeManifest() + ";</script>";
          std::string body;
          // With a layout, only the layout's output makes the body. Without one, the route
          // handler's HTML goes inside the content element.
          if (app_.layout) {
            body = app_.layout(ctx) + manifest;
          } else {
            body = fmt::format("<div id=\"{}\">{}</div>{}", ContentID().ID, match.route.Handler(ctx), manifest);
          }
          res_.SetHeader("Content-Type", "text/html; charset=utf-8");
          // When discard is set, the headers are still set but no document is rendered.
          if (!res_.discard) app_.renderDocument(match.route.Title, body, res_.body);
        },
        [&] { errorPageAnswer(res_); });
  }

  std::string fetchPath() const {
    // The path is taken from the JSON body's "path" string, else from the first "path" query
    // value, else from the request path. A body that is not a JSON object is ignored.
    std::string path;
    if (!req_.body.empty()) {
      const nlohmann::json doc = nlohmann::json::parse(req_.body, nullptr, false);
      if (!doc.is_discarded() && doc.is_object()) {
        const auto member = doc.find("path");
        if (member != doc.end() && member->is_string()) path = member->get<std::string>();
      }
    }
    if (path.empty()) {
      const auto query = detail::parseQueryLenient(req_.query);
      if (auto it = query.find("path"); it != query.end() && !it->second.empty()) path = it->second.front();
    }
    if (path.empty()) path = req_.path;
    return path;
  }

  void pageFetch() {
    const std::string full = fetchPath();
    const std::size_t question = full.find('?');
    const std::string routePath = full.substr(0, question);
    detail::QueryValues query;
    if (question != std::string::npos) {
      // The query is parsed strictly, so one bad pair such as "a=%zz" drops all of it. For
      // "/users?page=2", routePath is "/users" and page holds ["2"].
      if (auto parsed = detail::parseQuery(std::string_view(full).substr(question + 1))) query = std::move(*parsed);
    }
    auto match = app_.matchRoute(routePath);
    // A POST that matches no page is treated as an action call. The action is looked up by the
    // request path, not by routePath.
    if (!match) return actionCall();

    Context ctx = makeContext(app_, req_, res_);
    ctx.pathParams = match->params;
    ctx.queryParams = std::move(query);
    guarded(
        res_,
        [&] {
          app_.debugf("page fetch {}", match->route.Path);
          std::string html = match->route.Handler(ctx);
          for (const std::string& extra : ctx.append) html += extra;
          auto el = htmlToJSElement(html);
          // A failed conversion still gets an answer: status 500, with an "Error" span as the
          // element.
          if (!el) {
            detail::logLine("Error converting HTML to JSON: " + el.error().message);
            res_.status = 500;
          }
          std::string out = "{\"el\":";
          out.reserve(html.size() + 256);
          if (el) AppendJSElementJson(out, *el);
          else AppendJSElementJson(out, JSElement::Span("Error"));
          out += ",\"ops\":[";
          ResolveHtmlOps(ctx.ops);
          for (const JSPatchOp& op : ctx.ops) {
            AppendPatchOpJson(out, op);
            out += ',';
          }
          // The title op always comes last, which lets each earlier op be followed by a comma.
          JSPatchOp title;
          title.Op = "title";
          title.Title = match->route.Title;
          AppendPatchOpJson(out, title);
          out += "]}";
          res_.SetHeader("Content-Type", "application/json; charset=utf-8");
          res_.Write(out);
        },
        [&] { errorElementAnswer(res_); });
  }

  void actionCall() {
    std::optional<ActionFn> action = FindAction(req_.path);
    // A missing action and an empty one both get 404.
    if (!action || !*action) return plainText(res_, 404, "Page not found");
    Context ctx = makeContext(app_, req_, res_);
    guarded(
        res_,
        [&] {
          const std::string html = (*action)(ctx);
          // An empty result leaves the response as the action left it.
          if (html.empty()) return;
          bool typed = false;
          // Header names are compared case-insensitively, so a content type the action set is
          // kept.
          for (const auto& [name, value] : res_.headers) typed = typed || ascii::LowerCase(name) == "content-type";
          if (!typed) res_.SetHeader("Content-Type", "text/html; charset=utf-8");
          res_.Write(html);
        },
        [&] { errorPageAnswer(res_); });
  }

  App& app_;
  Request& req_;
  Response& res_;
};

}  // namespace

// Fills the shared page shell with the app's language, its head fragments, the Material Icons
// style as the head tail, and the given title and body, writing into out.
void App::renderDocument(std::string_view title, std::string_view body, std::string& out) {
  const std::string shell = HTMLBody("");
  detail::DocumentParts parts;
  parts.shell = shell;
  parts.language = Lanugage;
  parts.title = title;
  parts.head = &HTMLHead;
  parts.headTail = MaterialIconsStyle();
  pageShells_->Render(parts, body, out);
}

void App::serveHTTP(Request& request, Response& response) {
  // The security headers are set first, so 404, 405 and fault answers carry them too.
  setSecurityHeaders(request, response);
  Front(*this, request, response).serve();
}

}  // namespace varlo::ui
