// Radio groups: markup, value binding, and the selection script run by node
// against a stand-in page holding two groups.
#include <gtest/gtest.h>

#include <vector>

#include "records.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"
#include "ui/control/radio.hpp"

namespace varlo::ui::test {
namespace {

// Classes shared by every option button; the trailing blank separates them from the state classes
// appended after.
const std::string kButton = " p-3 border cursor-pointer flex items-center justify-center text-center ";
// The state classes of the selected option; the harness detects "bg-gray-600 text-white" to report
// an option as active.
const std::string kActiveState = "bg-gray-600 text-white border-black";
// The state classes of an unselected option; hover:bg-gray-600 alone does not match the harness
// test for active.
const std::string kInactiveState = "bg-white text-black hover:bg-gray-600 hover:text-white";

// The selection script of option `id` in group g1, as written in the attribute.
std::string onclick(const std::string& id) {
  // Expected onclick text as written in the attribute, with quotes already HTML-escaped (&#39; and
  // &#34;). It resets every option of g1 to inactive, marks the clicked one active, then sets the
  // hidden input g1 to the option id and fires change. It returns early when no such input exists.
  return "document.querySelectorAll(&#39;[target=&#34;g1&#34;]&#39;).forEach(function (el) { el.className = &#39;" +
         kButton + kInactiveState + "&#39;; }); this.className = &#39;" + kButton + kActiveState +
         "&#39;; var input = document.getElementById(&#39;g1&#39;); if (!input) { return; } input.value = &#39;" + id +
         "&#39;; input.dispatchEvent(new Event(&#39;change&#39;));";
}

// Expected option div. Disabled inserts "opacity-50 pointer-events-none " before the state
// classes, and the caption is inserted unescaped, as the "<b>B</b>" caption shows.
std::string option(const std::string& id, const std::string& caption, bool active, bool disabled = false) {
  return "<div target=\"g1\" onclick=\"" + onclick(id) + "\" class=\"" + kButton +
         (disabled ? "opacity-50 pointer-events-none " : "") + (active ? kActiveState : kInactiveState) + "\">" +
         caption + "</div>";
}

TEST(Radio, Markup) {
  // Kind "b" matches the second option, which must render active.
  Account acc{.Kind = "b"};
  // Kind "z" matches no option: every option renders inactive, yet the hidden input still carries
  // z.
  Account other{.Kind = "z"};
  const std::vector<AOption> opts{{"a", "A"}, {"b", "<b>B</b>"}};
  const std::string grid = "<div class=\"w-full grid grid-flow-col justify-stretch gap-px\">";
  // Unlike the text input's label, this one has no for attribute.
  const std::string label = R"(<div class="text-sm  relative"><label class=" text-gray-600">Type</label></div>)";
  // Shared builder for one group with id g1 bound to the given record.
  auto group = [&](Account& data) { return IRadioButtons("Kind", RefOf(data)).Target(Attr{.ID = "g1"}).Options(opts); };
  // A bound plain string instead of a record field; being empty, it yields no value attribute.
  std::string empty;
  const std::vector<Case> cases{
      {"bound value selects its option", group(acc).Render("Type"),
       "<div>" + label + R"(<input id="g1" type="hidden" name="Kind" value="b" class="hidden">)" + grid +
           option("a", "A", false) + option("b", "<b>B</b>", true) + "</div></div>"},
      {"unknown value: all inactive, value posted unchanged", group(other).Render(""),
       R"(<div><input id="g1" type="hidden" name="Kind" value="z" class="hidden">)" + grid + option("a", "A", false) +
           option("b", "<b>B</b>", false) + "</div></div>"},
      {"form, onchange, error, disabled, class",
       group(acc).Form("f1").Change("go()").Error("bad").Disabled().Class("wrap").Required().Render(""),
       R"h(<div class="wrap"><input id="g1" form="f1" onchange="go()" type="hidden" name="Kind" value="b" class="hidden">)h"
       R"(<div class="w-full grid grid-flow-col justify-stretch gap-px border-l-8 border-red-600">)" +
           option("a", "A", false, true) +
           option("b", "<b>B</b>", true, true) + "</div></div>"},
      {"required label", group(acc).Required().Options({}).Render("Type"),
       R"(<div><div class="text-sm  relative"><label class=" text-gray-600">Type</label>)"
       R"(<span class="ml-1 text-red-700">*</span></div><input id="g1" type="hidden" name="Kind" value="b" )"
       R"(class="hidden">)" + grid + "</div></div>"},
      {"data that is an empty text counts as none",
       IRadioButtons("Kind", RefOf(empty)).Target(Attr{.ID = "g1"}).Render(""),
       R"(<div><input id="g1" type="hidden" name="Kind" class="hidden">)" + grid + "</div></div>"},
      {"invisible", group(acc).Visible(false).Render("Type"), ""},
  };
  // Reports each mismatch under its case name.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// Builds a page of elements from the rendered groups, clicks one option and
// prints, for every element, its target or id, its class kind and its value.
constexpr const char* kHarness = R"js(
const fs = require("fs");
const html = fs.readFileSync(process.argv[2], "utf8");
const clickGroup = process.argv[3], clickIndex = Number(process.argv[4]);
const unescape = (s) => s.replace(/&#34;/g, '"').replace(/&#39;/g, "'").replace(/&lt;/g, "<")
  .replace(/&gt;/g, ">").replace(/&amp;/g, "&");
const elements = [];
for (const m of html.matchAll(/<input id="([^"]+)" type="hidden" name="[^"]*"(?: value="([^"]*)")? class="hidden">/g)) {
  elements.push({ id: m[1], value: unescape(m[2] || ""), events: [],
    dispatchEvent(ev) { this.events.push(ev.type); } });
}
for (const m of html.matchAll(/<div target="([^"]+)" onclick="([^"]+)" class="([^"]+)">/g)) {
  elements.push({ target: m[1], onclick: unescape(m[2]), className: unescape(m[3]) });
}
const document = {
  querySelectorAll(sel) {
    const want = /^\[target="(.*)"\]$/.exec(sel)[1];
    return elements.filter((e) => e.target === want);
  },
  getElementById(id) { return elements.find((e) => e.id === id) || null; },
};
globalThis.document = document;
globalThis.Event = class { constructor(type) { this.type = type; } };
const options = elements.filter((e) => e.target === clickGroup);
new Function(options[clickIndex].onclick).call(options[clickIndex]);
for (const e of elements) {
  if (e.id) console.log(e.id, JSON.stringify(e.value), e.events.join(","));
  else console.log(e.target, /bg-gray-600 text-white/.test(e.className) ? "active" : "inactive");
}
)js";

// Two groups sit on one page and both are bound to "b". Clicking an option of g1 must change g1's
// classes, value and change event only, while g2 keeps value "b" with no event and its second
// option active.
TEST(Radio, ClickSelectsWithinItsOwnGroup) {
  // Skips instead of failing when node is not on PATH, since the script cannot run without it.
  if (varlo::testing::RunCommand("command -v node >/dev/null 2>&1").exitCode != 0) GTEST_SKIP() << "node is not installed";
  Account acc{.Kind = "b"};
  // The third id holds an apostrophe, a backslash and double quotes. It checks that the id reaches
  // the script's string intact, and the harness prints it JSON-quoted.
  const std::string first = IRadioButtons("Kind", RefOf(acc))
                                .Target(Attr{.ID = "g1"})
                                .Options({{"a", "A"}, {"b", "B"}, {"it's \\ \"q\"", "Q"}})
                                .Render("");
  // A second group with the same options; clicks in g1 must leave it alone.
  const std::string second =
      IRadioButtons("Kind", RefOf(acc)).Target(Attr{.ID = "g2"}).Options({{"a", "A"}, {"b", "B"}}).Render("");
  // The harness reads both files by path, given as arguments after the script.
  varlo::testing::TempDir dir;
  varlo::testing::WriteFile(dir / "harness.js", kHarness);
  varlo::testing::WriteFile(dir / "page.html", first + second);
  // Expected output: the hidden inputs first, with their JSON value and event list (the trailing
  // blank is an empty list), then every option in page order. For index 0 that is g1 "a" change,
  // g2 "b", then active, inactive, inactive for g1 and inactive, active for g2.
  const struct {
    int index;
    std::string want;
  } clicks[] = {
      {0, "g1 \"a\" change\ng2 \"b\" \ng1 active\ng1 inactive\ng1 inactive\ng2 inactive\ng2 active\n"},
      {2, "g1 \"it's \\\\ \\\"q\\\"\" change\ng2 \"b\" \ng1 inactive\ng1 inactive\ng1 active\ng2 inactive\ng2 active\n"},
  };
  for (const auto& c : clicks) {
    // timeout 30 bounds a stuck node run. 2>&1 puts any script error into the output that the
    // assertion prints.
    const auto run = varlo::testing::RunCommand("timeout 30 node " + (dir / "harness.js").string() + " " +
                                                (dir / "page.html").string() + " g1 " + std::to_string(c.index) + " 2>&1");
    // ASSERT stops the loop, so a crashed run is not also reported as a wrong output.
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, c.want) << "option " << c.index;
  }
}

}  // namespace
}  // namespace varlo::ui::test
