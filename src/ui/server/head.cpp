// The default head, the document shell and the server's own pages.
#include <fmt/core.h>

#include "ui/element/elements.hpp"
#include "ui/server/head.hpp"

namespace varlo::ui {
namespace {

// Base rules in every default head: smooth scrolling, a dashed red underline on invalid fields and
// on elements with the class invalid, and, below 768px width, date inputs kept inside their
// container's width.
constexpr std::string_view kBaseStyle =
    "<style>html{scroll-behavior:smooth;}"
    ".invalid,select:invalid,textarea:invalid,input:invalid{border-bottom:2px dashed red;}"
    "@media (max-width: 767.98px){"
    "input[type=\"date\"]{width:100% !important;max-width:100% !important;min-width:0 !important;"
    "box-sizing:border-box;overflow:hidden;}"
    "input[type=\"date\"]::-webkit-datetime-edit{width:100%;max-width:100%;min-width:0;"
    "box-sizing:border-box;overflow:hidden;}}</style>";

// Placed after the Tailwind script in the default head. The rules give the default bg-gray-200
// page class a softer gray. When html has the dark class, they force dark backgrounds, light text,
// dark borders and dark form fields with !important.
constexpr std::string_view kOverrides =
    "<style id=\"tesk-overrides\">"
    "html.bg-gray-200{background-color:rgba(235, 235, 235, 1);}"
    ".pointer-events-none.bg-gray-50{color:#6b7280 !important;}"
    "html.dark{color-scheme:dark;}"
    ".dark body{color:#e5e7eb;}"
    "html.dark.bg-white,html.dark.bg-gray-100,html.dark.bg-gray-200,"
    ".dark .bg-white,.dark .bg-gray-50,.dark .bg-gray-100,.dark .bg-gray-200"
    "{background-color:#111827 !important;}"
    ".dark .text-black,.dark .text-gray-900,.dark .text-gray-800,.dark .text-gray-700,"
    ".dark .text-gray-600,.dark .text-gray-500{color:#e5e7eb !important;}"
    ".dark .text-gray-400,.dark .text-gray-300{color:#d1d5db !important;}"
    ".dark .border-gray-100,.dark .border-gray-200,.dark .border-gray-300{border-color:#374151 !important;}"
    ".dark input,.dark select,.dark textarea{color:#e5e7eb !important;background-color:#1f2937 !important;}"
    ".dark input::placeholder,.dark textarea::placeholder{color:#9ca3af !important;}"
    ".dark .hover\\:bg-gray-200:hover{background-color:#374151 !important;}"
    "</style>";

// A self-contained page with inline styles. Its script opens a WebSocket to /__ws on the page's
// own host, using wss under https. When a socket opens, the page reloads; when one closes, the
// script tries again after one second.
constexpr std::string_view kErrorPage = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="UTF-8">
<meta name="viewport" content="width=device-width, initial-scale=1.0">
<title>Something went wrong…</title>
<style>
body { margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center;
  background: #f3f4f6; color: #111827;
  font-family: system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif; }
.card { background: #ffffff; border-radius: 14px; padding: 28px 32px;
  box-shadow: 0 10px 30px rgba(0, 0, 0, 0.08); border: 1px solid rgba(0, 0, 0, 0.06); text-align: center; }
.title { font-size: 20px; font-weight: 600; margin: 0 0 8px 0; }
.text { font-size: 14px; color: #6b7280; margin: 0; }
</style>
</head>
<body>
<div class="card">
<p class="title">Something went wrong…</p>
<p class="text">Waiting for server changes. Page will refresh when ready.</p>
</div>
<script>
(function () {
  var scheme = location.protocol === "https:" ? "wss" : "ws";
  function connect() {
    var socket = new WebSocket(scheme + "://" + location.host + "/__ws");
    socket.onopen = function () { location.reload(); };
    socket.onclose = function () { setTimeout(connect, 1000); };
  }
  connect();
})();
</script>
</body>
</html>)";

}  // namespace

// The fragments come in this order: charset, viewport, the two preconnects, the two stylesheets,
// the base style, the Tailwind script, the overrides and the client script. Each address is
// HTML-escaped; clientScript goes in unescaped, as a complete element.
std::vector<std::string> DefaultHead(const HeadLinks& links) {
  return {
      "<meta charset=\"UTF-8\">",
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">",
      fmt::format("<link rel=\"preconnect\" href=\"{}\">", HtmlEscape(links.fontStylesheetHost)),
      fmt::format("<link rel=\"preconnect\" href=\"{}\" crossorigin>", HtmlEscape(links.fontFileHost)),
      fmt::format("<link href=\"{}\" rel=\"stylesheet\">", HtmlEscape(links.interStylesheet)),
      fmt::format("<link href=\"{}\" rel=\"stylesheet\">", HtmlEscape(links.iconStylesheet)),
      std::string(kBaseStyle),
      fmt::format("<script src=\"{}\"></script>", HtmlEscape(links.tailwindScript)),
      std::string(kOverrides),
      links.clientScript,
  };
}

// Built once and shared; renderDocument passes it as the head tail.
const std::string& MaterialIconsStyle() {
  static const std::string style =
      "<style>.material-icons{font-family:'Material Icons';font-weight:normal;font-style:normal;"
      "font-size:24px;line-height:1;letter-spacing:normal;text-transform:none;display:inline-block;"
      "white-space:nowrap;word-wrap:normal;direction:ltr;-webkit-font-feature-settings:'liga';"
      "font-feature-settings:'liga';-webkit-font-smoothing:antialiased;}</style>";
  return style;
}

// Only the html class and the body id are filled here; "__lang__", "__head__" and "__body__" are
// left for the caller. An empty htmlClass becomes "bg-gray-200", the class that kOverrides
// recolors.
std::string DocumentShell(const std::string& htmlClass, const std::string& bodyID) {
  return fmt::format(
      "<!DOCTYPE html><html lang=\"__lang__\" class=\"{}\"><head>__head__</head>"
      "<body id=\"{}\" class=\"relative\">__body__</body></html>",
      htmlClass.empty() ? std::string("bg-gray-200") : htmlClass, bodyID);
}

const std::string& devErrorPage() {
  // Trimmed once, on first use, and shared by every later call.
  static const std::string page = Trim(kErrorPage);
  return page;
}

const std::string& devErrorCard() {
  // The card carries the fault page's message with inline styles only and no script. It goes into
  // an existing page, not out as a document.
  static const std::string card =
      "<div style=\"margin: 48px auto; max-width: 420px; background: #ffffff; color: #111827; border-radius: 14px; "
      "padding: 28px 32px; box-shadow: 0 10px 30px rgba(0, 0, 0, 0.08); border: 1px solid rgba(0, 0, 0, 0.06); "
      "text-align: center; font-family: system-ui, -apple-system, sans-serif;\">"
      "<p style=\"font-size: 20px; font-weight: 600; margin: 0 0 8px 0;\">Something went wrong…</p>"
      "<p style=\"font-size: 14px; color: #6b7280; margin: 0;\">Waiting for server changes. Page will refresh when "
      "ready.</p></div>";
  return card;
}

const std::string& administratorsOnlyPage() {
  // A fixed page with no script, style or link, built once and shared by every call.
  static const std::string page =
      "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"UTF-8\"><title>Forbidden</title></head>"
      "<body><p>This console is for the machine's administrators.</p></body></html>\n";
  return page;
}

}  // namespace varlo::ui
