// ThemeSwitcher: a button cycling the page theme through automatic, light
// and dark, driving the page's setTheme and the local-storage key "theme".
#include <fmt/format.h>

#include "ui/element/elements.hpp"
#include "ui/element/random_string.hpp"
#include "ui/element/trim.hpp"

namespace varlo::ui {

namespace {

// The markup as the body of a double-quoted script string.
std::string quoted(std::string_view markup) {
  std::string out;
  for (char c : markup) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out;
}

// The script is compacted by Trim, which joins its lines: every statement
// ends with a semicolon or a brace, and there are no line comments.
constexpr std::string_view kScriptBody = R"js(
  if (!btn) { return; }
  var modes = ["system", "light", "dark"];
  function stored() {
    try { return window.localStorage.getItem("theme") || "system"; } catch (e) { return "system"; }
  }
  function label(mode) {
    if (mode === "system") { return "Auto"; }
    return mode.charAt(0).toUpperCase() + mode.slice(1);
  }
  function icon(mode) {
    if (mode === "dark") { return icons.dark; }
    if (mode === "light") { return icons.light; }
    return icons.system;
  }
  function show(mode) {
    var i = btn.querySelector(".icon");
    var l = btn.querySelector(".label");
    if (i) { i.innerHTML = icon(mode); }
    if (l) { l.textContent = label(mode); }
  }
  show(stored());
  btn.addEventListener("click", function () {
    var at = modes.indexOf(stored());
    var next = at < 0 ? "system" : modes[(at + 1) % modes.length];
    if (typeof window.setTheme === "function") { window.setTheme(next); }
    show(next);
  });
  try {
    var media = window.matchMedia("(prefers-color-scheme: dark)");
    var changed = function () { if (stored() === "system") { show("system"); } };
    if (media.addEventListener) { media.addEventListener("change", changed); } else if (media.addListener) { media.addListener(changed); }
  } catch (e) { }
})();
)js";

}  // namespace

std::string ThemeSwitcher(std::string_view extraClass) {
  const std::string id = "mavo_theme_" + RandomString(8);
  std::vector<Attr> base(1);
  base[0].Class = "text-base";
  const std::string light = Icon("light_mode", base);
  const std::string dark = Icon("dark_mode", base);
  const std::string automatic = Icon("brightness_auto", base);

  const std::string button =
      fmt::format("<button id=\"{}\" type=\"button\" class=\"inline-flex items-center gap-2 px-3 py-1.5 "
                  "rounded-full border border-gray-300 bg-white text-gray-700 hover:bg-gray-100 dark:bg-gray-800 "
                  "dark:text-gray-200 dark:border-gray-600 dark:hover:bg-gray-700 shadow-sm cursor-pointer {}\">",
                  HtmlEscape(id), HtmlEscape(extraClass)) +
      "<span class=\"icon flex items-center justify-center\">" + automatic + "</span>" +
      "<span class=\"label\">Auto</span></button>";

  const std::string head = "(function () {\n  var btn = document.getElementById(\"" + id + "\");\n" +
                           "  var icons = {system: \"" + quoted(automatic) + "\", light: \"" + quoted(light) +
                           "\", dark: \"" + quoted(dark) + "\"};\n";
  // Script(head, kScriptBody), with the constant body compacted once.
  static const TrimmedPiece body(kScriptBody);
  std::string script;
  Trimmer trimmer;
  trimmer.Feed("<script>", script);
  trimmer.Feed(head, script);
  trimmer.Feed(" ", script);
  body.Feed(trimmer, script);
  trimmer.Feed("</script>", script);
  trimmer.Finish(script);
  return Div("")(button) + script;
}

}  // namespace varlo::ui
