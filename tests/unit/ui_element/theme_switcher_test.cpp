// ThemeSwitcher: its markup, and its script run by node against a small
// stand-in for the page (button, local storage, setTheme, colour scheme).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_command.hpp"
#include "support/temp_dir.hpp"
#include "ui/element/elements.hpp"

namespace varlo::ui {
namespace {

constexpr std::string_view kIdPrefix = "<div><button id=\"mavo_theme_";

TEST(ThemeSwitcher, Markup) {
  const std::string out = ThemeSwitcher("ml-2 a\"b");
  ASSERT_TRUE(out.starts_with(kIdPrefix)) << out;
  const std::string id = out.substr(kIdPrefix.size() - 11, 19);
  for (char c : id.substr(11)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << id;
  const std::string markup =
      "<div><button id=\"" + id +
      "\" type=\"button\" class=\"inline-flex items-center gap-2 px-3 py-1.5 rounded-full border border-gray-300 "
      "bg-white text-gray-700 hover:bg-gray-100 dark:bg-gray-800 dark:text-gray-200 dark:border-gray-600 "
      "dark:hover:bg-gray-700 shadow-sm cursor-pointer ml-2 a&#34;b\"><span class=\"icon flex items-center "
      "justify-center\"><div class=\"material-icons w-8 text-base\">brightness_auto</div></span><span "
      "class=\"label\">Auto</span></button></div><script>";
  EXPECT_EQ(out.substr(0, markup.size()), markup);
  EXPECT_TRUE(out.ends_with("</script>"));
  // The icons travel inside the script as double-quoted strings.
  EXPECT_NE(out.find(R"(<div class=\"material-icons w-8 text-base\">dark_mode</div>)"), std::string::npos);
  EXPECT_NE(ThemeSwitcher("").substr(0, 40), out.substr(0, 40));  // a fresh id each time
}

// Runs the script once per scenario: the stored preference ("null" when
// unset, "throw" when storage fails), then prints what the button shows on
// load, what a click passes to setTheme, what it shows afterwards, and what
// it shows after the colour scheme changes.
constexpr const char* kHarness = R"js(
const vm = require("vm");
const fs = require("fs");
const html = fs.readFileSync(process.argv[2], "utf8");
const script = html.slice(html.indexOf("<script>") + 8, html.lastIndexOf("</script>"));
const id = /id="([^"]+)"/.exec(html)[1];
const iconName = (markup) => (/>([a-z_]+)<\/div>/.exec(markup) || [])[1] || "";
for (const stored of process.argv.slice(3)) {
  const icon = { innerHTML: "" }, label = { textContent: "" };
  let onClick = null, onScheme = null, applied = "-";
  const store = { theme: stored === "null" ? null : stored };
  const button = {
    querySelector: (sel) => (sel === ".icon" ? icon : sel === ".label" ? label : null),
    addEventListener: (ev, fn) => { if (ev === "click") onClick = fn; },
  };
  const window = {
    localStorage: {
      getItem: (k) => { if (stored === "throw") throw new Error("denied"); return store[k]; },
      setItem: (k, v) => { store[k] = v; },
    },
    setTheme: (mode) => { applied = mode; window.localStorage.setItem("theme", mode); },
    matchMedia: () => ({ addEventListener: (ev, fn) => { onScheme = fn; } }),
  };
  const document = { getElementById: (want) => (want === id ? button : null) };
  vm.runInNewContext(script, { window, document });
  const shown = () => iconName(icon.innerHTML) + "/" + label.textContent;
  const onLoad = shown();
  onClick();
  const afterClick = shown();
  icon.innerHTML = ""; label.textContent = "";
  onScheme();
  console.log([stored, onLoad, applied, afterClick, shown()].join(" "));
}
)js";

TEST(ThemeSwitcher, ScriptCyclesModes) {
  if (varlo::testing::RunCommand("command -v node >/dev/null 2>&1").exitCode != 0) GTEST_SKIP() << "node is not installed";
  varlo::testing::TempDir dir;
  varlo::testing::WriteFile(dir / "harness.js", kHarness);
  varlo::testing::WriteFile(dir / "switcher.html", ThemeSwitcher("x"));
  const auto run = varlo::testing::RunCommand("timeout 30 node " + (dir / "harness.js").string() + " " +
                                              (dir / "switcher.html").string() + " null system light dark sepia throw 2>&1");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // stored, on load, setTheme argument, after the click, after a scheme change
  // (only a "system" preference refreshes, so others stay blank "/").
  EXPECT_EQ(run.output,
            "null brightness_auto/Auto light light_mode/Light /\n"
            "system brightness_auto/Auto light light_mode/Light /\n"
            "light light_mode/Light dark dark_mode/Dark /\n"
            "dark dark_mode/Dark system brightness_auto/Auto brightness_auto/Auto\n"
            "sepia brightness_auto/Sepia system brightness_auto/Auto brightness_auto/Auto\n"
            "throw brightness_auto/Auto light light_mode/Light brightness_auto/Auto\n");
}

}  // namespace
}  // namespace varlo::ui
