// Attribute rendering, container and void elements, hidden inputs, value
// text forms, conditionals, Map and targets.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ui/element/elements.hpp"
#include "ui/element/random_string.hpp"

namespace varlo::ui {
namespace {

// Row of a table test: name labels the failure, got is the rendered text, want the expected text.
struct Case {
  const char* name;
  std::string got;
  std::string want;
};

// Compares each row and reports failures by name.
void ExpectCases(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// Assigns Class before ID. The rendered order still puts id first, which shows that output order
// is set by the renderer and not by assignment order.
Attr classFirst() {
  Attr a;
  a.Class = "c";  // set before the id on purpose
  a.ID = "x";
  return a;
}

// Every text field set to its own name, every number and flag set.
Attr everyField() {
  // Distinct text per field and 1 to 4 for the numbers let each attribute be found in the output
  // by its own name.
  return Attr{.OnClick = "onclick", .Step = "step", .ID = "id", .Href = "href", .Title = "title", .Alt = "alt",
              .Type = "type", .Class = "class", .Style = "style", .Name = "name", .Value = "value",
              .Checked = "checked", .OnSubmit = "onsubmit", .For = "for", .Src = "src", .Selected = "selected",
              .Pattern = "pattern", .Placeholder = "placeholder", .Autocomplete = "autocomplete",
              .OnChange = "onchange", .Max = "max", .Min = "min", .Target = "target", .Form = "form",
              .Action = "action", .Method = "method", .Rows = 1, .Cols = 2, .Width = 3, .Height = 4,
              .Disabled = true, .Required = true, .Readonly = true, .DataAccordion = "da",
              .DataAccordionItem = "dai", .DataAccordionContent = "dac", .DataTabs = "dt", .DataTabsIndex = "dti",
              .DataTabsPanel = "dtp"};
}

// Attribute values are escaped while children go in raw. Checked renders as a bare flag whatever
// its text. Rows 0 is left out. A record's class and the element's own class both appear, the
// element's last. Records render in list order.
TEST(Elements, RenderedMarkup) {
  const std::vector<std::string> kids{"<b>1</b>", "2"};
  ExpectCases({
      {"empty div", Div("")(), "<div></div>"},
      {"empty input", Input(""), "<input>"},
      {"id before class", Span("a b", {Attr{.ID = "x"}})("t"), R"(<span id="x" class="a b">t</span>)"},
      {"id before class in one record", Div("", {classFirst()})(), R"(<div id="x" class="c"></div>)"},
      {"escaped value, raw child", A("", {Attr{.Title = "say \"<hi>\""}})("<i>x</i>"),
       R"(<a title="say &#34;&lt;hi&gt;&#34;"><i>x</i></a>)"},
      {"checked whatever it says", Input("", {Attr{.Checked = "false"}}), "<input checked>"},
      {"zero rows left out", Input("", {Attr{.Rows = 0}}), "<input>"},
      {"rows in decimal", Form("", {Attr{.Rows = 200}})(), R"(<form rows="200"></form>)"},
      {"class set twice", Div("b", {Attr{.Class = "a"}})(), R"(<div class="a" class="b"></div>)"},
      {"records in list order", I("k", {Attr{.Name = "n"}, Attr{.ID = "x"}})(), R"(<i name="n" id="x" class="k"></i>)"},
      {"children joined", Div("")("a", std::string("b"), std::string_view("c")), "<div>abc</div>"},
      {"children from a list", Span("")(kids), "<span><b>1</b>2</span>"},
      {"input class last", Input("w", {Attr{.Type = "text", .Name = "n"}}), R"(<input type="text" name="n" class="w">)"},
  });
}

// The two renderers order fields differently and differ in flags. buildAttrs writes checked,
// selected, disabled, required and readonly bare. attributes writes checked and selected with
// their text and the other three as name="name". Both give an empty string when no field is set.
TEST(Elements, AttributeOrders) {
  const std::vector<Attr> one{everyField()};
  EXPECT_EQ(buildAttrs(one),
            R"(id="id" class="class" style="style" href="href" src="src" alt="alt" title="title" type="type" )"
            R"(name="name" value="value" placeholder="placeholder" pattern="pattern" autocomplete="autocomplete" )"
            R"(for="for" form="form" target="target" onclick="onclick" onchange="onchange" onsubmit="onsubmit" )"
            R"(min="min" max="max" step="step" checked selected disabled required readonly action="action" )"
            R"(method="method" rows="1" cols="2" width="3" height="4" data-accordion="da" data-accordion-item="dai" )"
            R"(data-accordion-content="dac" data-tabs="dt" data-tabs-index="dti" data-tabs-panel="dtp")");
  EXPECT_EQ(attributes(one),
            R"(id="id" href="href" alt="alt" title="title" src="src" for="for" type="type" class="class" )"
            R"(style="style" onclick="onclick" onchange="onchange" onsubmit="onsubmit" value="value" )"
            R"(checked="checked" selected="selected" name="name" placeholder="placeholder" )"
            R"(autocomplete="autocomplete" pattern="pattern" cols="2" width="3" height="4" rows="1" step="step" )"
            R"(min="min" max="max" target="target" form="form" action="action" method="method" )"
            R"(required="required" disabled="disabled" readonly="readonly" data-accordion="da" )"
            R"(data-accordion-item="dai" data-accordion-content="dac" data-tabs="dt" data-tabs-index="dti" )"
            R"(data-tabs-panel="dtp")");
  const std::vector<Attr> none{Attr{}, Attr{}};
  EXPECT_EQ(buildAttrs(none), "");
  EXPECT_EQ(attributes(none), "");
}

TEST(Elements, HtmlEscape) {
  // Escapes &, ', <, > and " (the quotes as &#39; and &#34;) and leaves / alone.
  EXPECT_EQ(HtmlEscape(R"(a&b'c<d>e"f/g)"), "a&amp;b&#39;c&lt;d&gt;e&#34;f/g");
}

// Caller records come before type, name and value, with class hidden last. Numbers print in
// decimal, including the full unsigned 64-bit maximum, a flag as true, and a double as 2.5. An
// empty value drops the attribute.
TEST(Elements, HiddenInputs) {
  ExpectCases({
      {"text", Hidden("n", "v"), R"(<input type="hidden" name="n" value="v" class="hidden">)"},
      {"caller records first", Hidden("n", std::string("v"), {Attr{.ID = "x", .Form = "f"}}),
       R"(<input id="x" form="f" type="hidden" name="n" value="v" class="hidden">)"},
      {"integer", Hidden("n", -42), R"(<input type="hidden" name="n" value="-42" class="hidden">)"},
      {"unsigned 64", Hidden("n", std::uint64_t{18446744073709551615u}),
       R"(<input type="hidden" name="n" value="18446744073709551615" class="hidden">)"},
      {"flag", Hidden("n", true), R"(<input type="hidden" name="n" value="true" class="hidden">)"},
      {"double", Hidden("n", 2.5), R"(<input type="hidden" name="n" value="2.5" class="hidden">)"},
      {"empty value left out", Hidden("n", ""), R"(<input type="hidden" name="n" class="hidden">)"},
  });
}

TEST(Elements, FloatTextForms) {
  const double inf = std::numeric_limits<double>::infinity();
  ExpectCases({
      {"zero", FormatFloat(0), "0"},
      {"negative zero", FormatFloat(-0.0), "-0"},
      {"integral", FormatFloat(1433), "1433"},
      {"half", FormatFloat(0.5), "0.5"},
      {"shortest exact", FormatFloat(0.1 + 0.2), "0.30000000000000004"},
      {"below a million", FormatFloat(999999), "999999"},
      {"a million", FormatFloat(1e6), "1e+06"},
      {"digits above a million", FormatFloat(1234567.5), "1.2345675e+06"},
      {"large exponent", FormatFloat(1e100), "1e+100"},
      {"smallest fixed", FormatFloat(0.0001), "0.0001"},
      {"below 1e-4", FormatFloat(0.00001234), "1.234e-05"},
      {"negative", FormatFloat(-2.25), "-2.25"},
      {"not a number", FormatFloat(std::nan("")), "NaN"},
      {"infinities", FormatFloat(inf) + FormatFloat(-inf), "+Inf-Inf"},
  });
}

TEST(Elements, ConditionalsCallOnlyTheChosenFunction) {
  int calls = 0;
  // Each function made here adds one to calls when run, so the count shows which branches were
  // actually called.
  auto counted = [&](const char* text) {
    return [&calls, text] {
      ++calls;
      return std::string(text);
    };
  };
  EXPECT_EQ(If(false, counted("x")), "");
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(If(true, counted("x")), "x");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Or(true, counted("a"), counted("b")), "a");
  EXPECT_EQ(Or(false, counted("a"), counted("b")), "b");
  // Three calls in all: one by If(true) and one per Or, so neither If(false) nor Or's unchosen
  // branch ran.
  EXPECT_EQ(calls, 3);
}

TEST(Elements, MapPassesCopiesAndIndexes) {
  const std::vector<std::string> empty;
  // An empty list yields an empty string without calling the function.
  EXPECT_EQ(Map(empty, [](std::string s, int) { return s; }), "");

  std::vector<std::string> items{"a", "b", "c"};
  // The function gets each item by value together with its index from 0, here giving a0, b1 and
  // c2.
  const std::string out = Map(items, [](std::string s, int i) {
    s += std::to_string(i);  // changes the copy only
    return Div("")(s);
  });
  EXPECT_EQ(out, "<div>a0</div><div>b1</div><div>c2</div>");
  // The source list is unchanged after its copies were modified.
  EXPECT_EQ(items, (std::vector<std::string>{"a", "b", "c"}));
}

// The cast to unsigned char keeps bytes above 127 within the range std::isalnum accepts.
bool isAlnum(const std::string& s) {
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// A length of zero or below falls back to 20, as does the default, and every returned character is
// a letter or digit.
TEST(Elements, RandomStringLengthsAndAlphabet) {
  const struct {
    int asked;
    std::size_t got;
  } lengths[] = {{15, 15}, {1, 1}, {2, 2}, {37, 37}, {0, 20}, {-5, 20}};
  for (const auto& l : lengths) {
    const std::string s = RandomString(l.asked);
    EXPECT_EQ(s.size(), l.got) << l.asked;
    EXPECT_TRUE(isAlnum(s)) << s;
  }
  EXPECT_EQ(RandomString().size(), 20u);
  // Many draws cover every position of the encoding, padding included.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(isAlnum(RandomString(1 + i % 23)));
}

TEST(Elements, TargetsAreFreshIds) {
  const Attr a = Target();
  const Attr b = Target();
  // A target id is 16 letters or digits starting with i.
  ASSERT_EQ(a.ID.size(), 16u);
  EXPECT_EQ(a.ID[0], 'i');
  EXPECT_TRUE(isAlnum(a.ID));
  // Two calls in a row gave different ids.
  EXPECT_NE(a.ID, b.ID);
  const std::vector<Attr> only{a};
  EXPECT_EQ(buildAttrs(only), "id=\"" + a.ID + "\"");  // no other field set
}

}  // namespace
}  // namespace varlo::ui
