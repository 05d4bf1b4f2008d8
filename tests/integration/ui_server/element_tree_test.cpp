// Handler HTML to element trees, and inline call texts.
#include <gtest/gtest.h>

#include "ui/live/element_tree.hpp"

namespace varlo::ui {
namespace {

// One conversion: name labels the generated test, html is what a handler returns, and json is the
// expected ToJson text, compared exactly so key order and escapes count.
struct TreeCase {
  const char* name;
  const char* html;
  const char* json;
};

class ElementTreeTest : public ::testing::TestWithParam<TreeCase> {};

TEST_P(ElementTreeTest, ConvertsTheContentElement) {
  // Only the first root element is converted, as FirstOfTwoRoots shows; bare text comes back
  // wrapped in a span.
  auto el = htmlToJSElement(GetParam().html);
  // On failure the error's message is printed and the case stops.
  ASSERT_TRUE(el.has_value()) << el.error().message;
  EXPECT_EQ(ToJson(*el), GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ElementTreeTest,
    ::testing::Values(
        TreeCase{"FirstOfTwoRoots", R"(<div id="a">x</div><div>y</div>)", R"({"t":"div","a":{"id":"a"},"c":["x"]})"},
        TreeCase{"PlainText", "hello", R"({"t":"span","c":["hello"]})"},
        TreeCase{"PostWithTarget",
                 R"(<button class="b" onclick="__post(event, &#34;inline&#34;, &#34;ix&#34;, &#34;/p&#34;, )"
                 R"([{&#34;name&#34;:&#34;PartyID&#34;,&#34;value&#34;:&#34;abc&#34;,&#34;type&#34;:&#34;string&#34;}]) ">Go</button>)",
                 R"({"t":"button","a":{"class":"b"},"e":{"click":{"act":"post","swap":"inline","tgt":"ix","path":"/p",)"
                 R"("vals":[{"name":"PartyID","value":"abc","type":"string"}]}},"c":["Go"]})"},
        TreeCase{"PostWithEmptyTargetStaysRaw",
                 R"(<button onclick="__post(event, &#34;none&#34;, &#34;&#34;, &#34;/p&#34;, []) ">Go</button>)",
                 R"({"t":"button","a":{"onclick":"__post(event, \"none\", \"\", \"/p\", []) "},"c":["Go"]})"},
        TreeCase{"SubmitBindsForm",
                 R"~(<form id="f" onsubmit="__submit(event,&#34;outline&#34;,&#34;t1&#34;,&#34;/save&#34;,[])"></form>)~",
                 R"({"t":"form","a":{"id":"f"},"e":{"submit":{"act":"form","swap":"outline","tgt":"t1","path":"/save"}}})"},
        TreeCase{"OtherScriptStaysAttribute", R"~(<select onchange="doIt(this)"></select>)~",
                 R"~({"t":"select","a":{"onchange":"doIt(this)"}})~"},
        TreeCase{"EmptyHandlerDropped", R"(<a href="/x" onclick="  ">x</a>)", R"({"t":"a","a":{"href":"/x"},"c":["x"]})"},
        TreeCase{"BareFlagsAndSortedKeys", R"(<input type="checkbox" name="n" checked disabled>)",
                 R"({"t":"input","a":{"checked":"","disabled":"","name":"n","type":"checkbox"}})"},
        TreeCase{"CommentsDroppedTextKept", "<p>a<!-- c --> <b>&lt;b&gt;</b></p>",
                 R"({"t":"p","c":["a"," ",{"t":"b","c":["\u003cb\u003e"]}]})"},
        TreeCase{"HeadElementComesFirst", "<style>p{}</style><p>x</p>", R"({"t":"style","c":["p{}"]})"}),
    [](const auto& info) { return std::string(info.param.name); });

// text is a handler's script as written in the attribute; json is the event text AppendJSEventJson
// should write for it.
struct HandlerCase {
  const char* name;
  const char* text;
  const char* json;  // empty: no binding
};

class EventHandlerTest : public ::testing::TestWithParam<HandlerCase> {};

TEST_P(EventHandlerTest, ReadsTheCallText) {
  auto event = parseEventHandler(GetParam().text, "click");
  if (std::string(GetParam().json).empty()) {
    EXPECT_FALSE(event.has_value());
    return;
  }
  ASSERT_TRUE(event.has_value());
  std::string out;
  // out starts empty, so afterwards it holds only this event's JSON.
  AppendJSEventJson(out, *event);
  EXPECT_EQ(out, GetParam().json);
}

// Spaces may sit between any tokens, and the call may sit inside other code. The list ends at the
// first ] outside a quoted string, so brackets inside a name or value do not end it, and text
// after the call is ignored. A list that is not name/value items, like an empty one, yields no
// vals. A stray quote in an argument, or a first argument other than event, gives a raw binding
// holding the whole text. Blank text gives no binding.
INSTANTIATE_TEST_SUITE_P(
    Cases, EventHandlerTest,
    ::testing::Values(
        HandlerCase{"Empty", "   ", ""},
        HandlerCase{"SpacesAnywhere", R"( __post ( event ,"a" , "b","c" , [ ] ) )",
                    R"({"act":"post","swap":"a","tgt":"b","path":"c"})"},
        HandlerCase{"InsideOtherCode", R"(if (x) { __post(event, "inline", "t", "/p", []); })",
                    R"({"act":"post","swap":"inline","tgt":"t","path":"/p"})"},
        HandlerCase{"ShortestList", R"(__post(event, "s", "t", "/p", [{"name":"a]b","value":"","type":""}]) ; f(])",
                    R"({"act":"post","swap":"s","tgt":"t","path":"/p","vals":[{"name":"a]b","value":"","type":""}]})"},
        HandlerCase{"CloseInsideAValue",
                    R"~(__post(event, "s", "t", "/p", [{"name":"a","value":"X]) \"])\\","type":""}]) ; f(]))~",
                    R"~({"act":"post","swap":"s","tgt":"t","path":"/p","vals":[{"name":"a","value":"X]) \"])\\","type":""}]})~"},
        HandlerCase{"ListThatIsNotItems", R"(__post(event, "s", "t", "/p", [1,2]))",
                    R"({"act":"post","swap":"s","tgt":"t","path":"/p"})"},
        HandlerCase{"QuoteInsideText", R"(__post(event, "s", "a"b", "/p", []))",
                    R"~({"act":"raw","js":"__post(event, \"s\", \"a\"b\", \"/p\", [])"})~"},
        HandlerCase{"NoEventArgument", R"(__post(e, "s", "t", "/p", []))",
                    R"~({"act":"raw","js":"__post(e, \"s\", \"t\", \"/p\", [])"})~"},
        HandlerCase{"Submit", R"(__submit(event, "none", "f", "/go", []))",
                    R"({"act":"form","swap":"none","tgt":"f","path":"/go"})"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varlo::ui
