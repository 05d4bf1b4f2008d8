// Values carried by a rendered action call come back into the record exactly
// as they were rendered: through the button's markup, the page's compaction,
// each way of reading the markup into an element tree, and the binding.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "ui/action/context.hpp"
#include "ui/action/reflect.hpp"
#include "ui/control/button.hpp"
#include "ui/element/elements.hpp"
#include "ui/live/element_tree.hpp"
#include "ui/server/app.hpp"

namespace varlo::ui {
namespace {

struct Pair {
  std::string First;
  std::string Second;
};

constexpr auto BindFields(std::type_identity<Pair>) {
  return ui::Fields(ui::Field("First", &Pair::First), ui::Field("Second", &Pair::Second));
}

std::string echo(Context&) { return {}; }

// The first click binding in document order.
const JSEvent* clickOf(const JSElement& element) {
  if (auto found = element.e.find("click"); found != element.e.end()) return &found->second;
  for (const JSElement& child : element.c) {
    if (const JSEvent* event = clickOf(child)) return event;
  }
  return nullptr;
}

TEST(CallValues, ArriveAsRendered) {
  const std::vector<Pair> cases{
      {"Jan    Novak", "  leading and trailing    "},
      {"D:/Data/*old", "C:/*/Pohoda.exe"},
      {"a */ b /* c", "/**/"},
      {"X])", "])  ;"},
      {"[{\"name\":\"x\"}]", "say \"hi\", it's"},
      {"<b>&amp;</b> & <!-- no -->", "a < b > c"},
      {"//not a comment", "x\n   // line\ty"},
      {"back\\slash\\", "\\\"\\u0020"},
      {"\u010cu\u010doriedka \u017elt\u00fd k\u00f4\u0148", "\u2028\u2029"},
      {"", "\t\t\t\t"},
  };
  auto app = MakeApp("en");
  const Handler handler{"tests/values.Echo", echo};
  Attr target;
  target.ID = "tg";
  for (const Pair& values : cases) {
    Context ctx;
    ctx.app = app.get();
    const std::string html =
        Div("row")(Button().Click(ctx.Call(handler, values).Render(target)).Render("Edit"), Span("")("after"));
    // As an action's answer, and as part of a page, which is compacted whole.
    for (const std::string& markup : {html, Trim(html)}) {
      using Reader = std::function<std::optional<JSElement>(std::string_view)>;
      const std::pair<const char*, Reader> readers[] = {
          {"simple reader", readSimpleTree},
          {"HTML5 parser",
           [](std::string_view text) -> std::optional<JSElement> {
             auto tree = parsedHtmlToJSElement(text);
             return tree ? std::optional(*tree) : std::nullopt;
           }},
      };
      for (const auto& [reader, read] : readers) {
        const std::string label = std::string(reader) + " of " + markup;
        const std::optional<JSElement> tree = read(markup);
        ASSERT_TRUE(tree.has_value()) << label;
        const JSEvent* click = clickOf(*tree);
        ASSERT_NE(click, nullptr) << label;
        EXPECT_EQ(click->act, "post") << label;
        EXPECT_EQ(click->tgt, "tg") << label;

        Request request;
        request.method = "POST";
        request.headers = {{"Content-Type", "application/json"}};
        request.body = BodyItemsJson(click->vals);
        Context bound;
        bound.request = &request;
        Pair back;
        ASSERT_TRUE(bound.Body(back)) << label;
        EXPECT_EQ(back.First, values.First) << label;
        EXPECT_EQ(back.Second, values.Second) << label;
      }
    }
  }
}

}  // namespace
}  // namespace varlo::ui
