// Call, Submit and Post: the call texts a page embeds.
#include <gtest/gtest.h>

#include <limits>
#include <vector>
#include <string>

#include "test_records.hpp"
#include "ui/action/context.hpp"
#include "ui/element/elements.hpp"

namespace varlo::ui::testing {
namespace {

// The handler only supplies a callable; building call text never runs it.
std::string ok(Context&) { return "ok"; }

// Only ID is set, since the swap members take the target id from it.
Attr targetOf(std::string id) {
  Attr attr;
  attr.ID = std::move(id);
  return attr;
}

// Every test starts from a context whose app is FakeApp from the test records.
Context appContext() {
  Context ctx;
  ctx.app = FakeApp();
  return ctx;
}

// The text is __post(event, swap, target id, route, items) plus a trailing space, and the route
// comes from the handler name: "tests/call.Example" becomes "/tests-call-example", with the slash
// and dot turned into hyphens and the letters lowercased.
TEST(CallText, TheDocumentedExampleByteForByte) {
  Context ctx = appContext();
  const Connection values{"abc", 1433};
  const std::string text = ctx.Call(Handler{"tests/call.Example", ok}, values).Render(targetOf("ix"));
  EXPECT_EQ(text,
            R"(__post(event, "inline", "ix", "/tests-call-example", )"
            R"([{"name":"PartyID","value":"abc","type":"string"},{"name":"Port","value":"1433","type":"int"}]) )");
}

// Render, Replace, Append and Prepend map to inline, outline, append and prepend for the given
// target, and None to none with an empty target; Submit gives the same arguments under __submit.
TEST(CallText, EverySwapOfCallAndSubmit) {
  Context ctx = appContext();
  const Handler h{"tests/call.Swaps", ok};
  const Attr target = targetOf("t1");
  const Actions call = ctx.Call(h);
  const Submits submit = ctx.Submit(h);
  struct Case {
    std::string call;
    Attr submit;
    std::string swap;
    std::string target;
  };
  const Case cases[] = {
      {call.Render(target), submit.Render(target), "inline", "t1"},
      {call.Replace(target), submit.Replace(target), "outline", "t1"},
      {call.Append(target), submit.Append(target), "append", "t1"},
      {call.Prepend(target), submit.Prepend(target), "prepend", "t1"},
      {call.None(), submit.None(), "none", ""},
  };
  for (const Case& c : cases) {
    // No values are passed to Call or Submit, so the item list is always [].
    const std::string args = "(event, \"" + c.swap + "\", \"" + c.target + "\", \"/tests-call-swaps\", []) ";
    EXPECT_EQ(c.call, "__post" + args);
    // The submit members set OnSubmit and nothing else.
    EXPECT_EQ(c.submit.OnSubmit, "__submit" + args);
    // Rendering that single Attr gives only an HTML-escaped onsubmit attribute, which shows Submit
    // filled in no other member.
    const Attr only[] = {c.submit};
    EXPECT_EQ(buildAttrs(only), "onsubmit=\"" + HtmlEscape("__submit" + args) + "\"") << c.swap;
  }
}

// CallValues lists every field in declaration order, including zero-valued ones and the lowercase
// secret. Floats take their shortest form (1e6 as "1e+06", 0.1f as "0.1"), the uint64 maximum
// prints all its digits, and a 7200-second offset shows as +0200. Lists print in brackets,
// separated by spaces, a null pointer prints "<nil>", and Limit shows its pointee 9. The type
// column stays empty for lists, pointers and Extra.
TEST(CallText, ValuesInTheirDefaultTextForms) {
  Context ctx = appContext();
  Order order;
  order.Type = "pohoda_sk";
  order.PartyID = "<a&b>";
  order.Port = -5;
  order.Active = true;
  order.Rate = 1e6;
  order.Ratio = 0.1f;
  order.I8 = -128;
  order.U64 = std::numeric_limits<std::uint64_t>::max();
  order.When = codec::Time{1714563900, 0, 7200};
  order.Items = {Item{"n", 2, {"x"}}};
  order.Limit = std::make_shared<std::int64_t>(9);
  order.Tags = {"a", "b"};
  order.secret = "s";
  // The record is passed as const because CallValues only reads it.
  const std::vector<BodyItem> items = CallValues(std::vector<Ref>{RefOf(std::as_const(order))});
  struct Expect {
    std::string name, value, type;
  };
  const Expect expected[] = {
      {"Type", "pohoda_sk", "TPartyType"},
      {"PartyID", "<a&b>", "string"},
      {"Port", "-5", "int"},
      {"Active", "true", "bool"},
      {"Rate", "1e+06", "float64"},
      {"Ratio", "0.1", "float32"},
      {"I8", "-128", "int8"},
      {"I16", "0", "int16"},
      {"I32", "0", "int"},
      {"U8", "0", "uint8"},
      {"U16", "0", "uint16"},
      {"U32", "0", "uint"},
      {"U64", "18446744073709551615", "uint64"},
      {"When", "2024-05-01 13:45:00 +0200 UTC", "Time"},
      {"Items", "[{n 2 [x]}]", ""},
      {"Refs", "[]", ""},
      {"Main", "<nil>", ""},
      {"Limit", "9", ""},
      {"Tags", "[a b]", ""},
      {"Bytes", "[]", ""},
      {"Extra", "", ""},
      {"secret", "s", "string"},
  };
  // The sizes are checked first so the indexed loop cannot run past either array.
  ASSERT_EQ(items.size(), std::size(expected));
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].name, expected[i].name);
    EXPECT_EQ(items[i].value, expected[i].value) << expected[i].name;
    EXPECT_EQ(items[i].type, expected[i].type) << expected[i].name;
  }
}

// Call takes owning pointers, const records and plain pointers alike. A null owning pointer adds
// no items, each pointer is followed once to its record, and the items follow argument order.
TEST(CallText, ValuesOfSeveralRecordsReferencesFollowedOnce) {
  Context ctx = appContext();
  auto first = std::make_unique<Connection>(Connection{"p1", 1});
  const Connection second{"p2", 2};
  const std::unique_ptr<Connection> none;
  const Connection third{"p3", 3};
  const std::string text = ctx.Call(Handler{"tests/call.Several", ok}, first, none, second, &third).None();
  EXPECT_EQ(text, R"(__post(event, "none", "", "/tests-call-several", )"
                  R"([{"name":"PartyID","value":"p1","type":"string"},{"name":"Port","value":"1","type":"int"},)"
                  R"({"name":"PartyID","value":"p2","type":"string"},{"name":"Port","value":"2","type":"int"},)"
                  R"({"name":"PartyID","value":"p3","type":"string"},{"name":"Port","value":"3","type":"int"}]) )");
}

TEST(CallText, EscapesTheScriptArguments) {
  Context ctx = appContext();
  const Connection values{"</script><b>\"q\"", 0};
  const std::string text =
      ctx.Call(Handler{"tests/call.Escapes", ok}, values).Render(targetOf("a\"b<c>&\\"));
  EXPECT_EQ(text, R"(__post(event, "inline", "a\"b\u003cc\u003e\u0026\\", "/tests-call-escapes", )"
                  R"([{"name":"PartyID","value":"\u003c/script\u003e\u003cb\u003e\"q\"","type":"string"},)"
                  R"({"name":"Port","value":"0","type":"int"}]) )");
}

TEST(CallText, TrimLeavesTheValuesAlone) {
  // The call text passes through Trim, and so does every page it is part of;
  // values that look like comments or blank runs must come through as they
  // are, each on its own and next to the others.
  Context ctx = appContext();
  // The values mix comment markers, runs of spaces, a tab, a newline, backslashes, quotes, a
  // closing bracket and non-ASCII letters.
  const std::vector<std::string> values{"Jan    Novak", "D:/Data/*old", "C:/*/Pohoda.exe", "a */ b", "/**/",
                                        "  //x", "X])", "<!-- c -->", "tab\tand\nbreak", "\\ \"  \\",
                                        "\u010cu\u010doriedka    "};
  // Every ordered pair is tried, 11 × 11 = 121 call texts, so each value is seen both first and
  // second.
  for (const std::string& first : values) {
    for (const std::string& second : values) {
      const Connection one{first, 1};
      const Connection two{second, 2};
      const std::string text = ctx.Call(Handler{"tests/call.Trimmed", ok}, one, two).None();
      EXPECT_EQ(Trim(text), text) << text;
      // No value and no earlier argument holds '[', so the first '[' opens the item list, which
      // ends just before the closing ") ", two characters from the end.
      const std::size_t open = text.find('[');
      ASSERT_TRUE(open != std::string::npos && text.ends_with(") ")) << text;
      auto items = ParseBodyItems(std::string_view(text).substr(open, text.size() - 2 - open));
      ASSERT_TRUE(items.has_value()) << text;
      // Each Connection adds PartyID and Port, so items 0 and 2 hold the two PartyID values.
      ASSERT_EQ(items->size(), 4u) << text;
      EXPECT_EQ((*items)[0].value, first) << text;
      EXPECT_EQ((*items)[2].value, second) << text;
    }
  }
}

// Post picks __submit for ActionForm and __post for ActionPost, and takes the swap from its
// constant and the target and values from the Action. An empty Attr and an empty value list give
// "" and [].
TEST(CallText, PostWithAnActionRecord) {
  Context ctx = appContext();
  // The route in Post's text comes from this handler's name, as with Call.
  const ActionRef handle = Callable(ctx.app, Handler{"tests/call.Post", ok});
  const Connection values{"x", 7};
  const Action action{handle, targetOf("tg"), {RefOf(values)}};
  EXPECT_EQ(ctx.Post(ActionForm, SwapAppend, action),
            R"(__submit(event, "append", "tg", "/tests-call-post", )"
            R"([{"name":"PartyID","value":"x","type":"string"},{"name":"Port","value":"7","type":"int"}]) )");
  EXPECT_EQ(ctx.Post(ActionPost, SwapNone, Action{handle, {}, {}}), R"(__post(event, "none", "", "/tests-call-post", []) )");
}

}  // namespace
}  // namespace varlo::ui::testing
