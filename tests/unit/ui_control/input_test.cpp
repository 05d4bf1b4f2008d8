// Text, password and number inputs: value binding, classes, attributes and
// the number formats and bounds.
#include <gtest/gtest.h>

#include <vector>

#include "records.hpp"
#include "ui/control/input.hpp"

namespace varlo::ui::test {
namespace {

// Fixing the id at t1 keeps every expected string constant, and it is also what the label's
// for="t1" in kLabel points at.
const Attr kTarget{.ID = "t1"};
// The input element's classes with the default size and nothing else.
const std::string kCls = " cursor-pointer bg-white border border-gray-300 hover:border-blue-500 rounded block w-full h-12  p-3";
// The label markup that Render("Name") puts before the input when no label class is set; the
// doubled blank in "text-sm  relative" is where ClassLabel's text goes, as EveryOptionByKind shows
// with "text-sm lbl relative".
const std::string kLabel = R"(<div class="text-sm  relative"><label for="t1" class=" text-gray-600">Name</label></div>)";

// Builds the expected unlabelled markup (Render with an empty caption), with extra placed right
// after the name attribute. The text kind ends its class with one more blank that the password
// kind lacks, so plain("text", "") ends in "p-3 \"></div>".
std::string plain(const std::string& type, const std::string& extra) {
  return "<div><input id=\"t1\" type=\"" + type + "\" name=\"Name\"" + extra + " class=\"" + kCls + (type == "text" ? " " : "") +
         "\"></div>";
}

// The value attribute comes from the bound field. It is escaped ("Ann <admin>" becomes "Ann
// &lt;admin&gt;"). It is left out, without failing, for a field the record lacks or for the path
// "__x". The Value fallback fills in when there is no data, no field or an empty bound text, but
// never on a password.
TEST(Input, ValueBinding) {
  // Kind is empty on purpose, so that a bound but empty text can show that it falls back to
  // Value("fb").
  Account acc{.Name = "Ann <admin>", .Secret = "s3cret", .Kind = "", .Port = 0, .Ratio = 2.5};
  const auto ref = RefOf(acc);
  const std::vector<Case> cases{
      {"bound text, escaped", IText("Name", ref).Target(kTarget).Render(""), plain("text", " value=\"Ann &lt;admin&gt;\"")},
      {"no data", IText("Name").Target(kTarget).Render(""), plain("text", "")},
      {"no data, fallback", IText("Name").Target(kTarget).Value("fb").Render(""), plain("text", " value=\"fb\"")},
      {"missing field: empty, no error",
       IText("Nope", ref).Target(kTarget).Render(""),
       "<div><input id=\"t1\" type=\"text\" name=\"Nope\" class=\"" + kCls + " \"></div>"},
      {"missing field: fallback", IText("Nope", ref).Target(kTarget).Value("fb").Render(""),
       "<div><input id=\"t1\" type=\"text\" name=\"Nope\" value=\"fb\" class=\"" + kCls + " \"></div>"},
      {"unsafe path: empty", IText("__x", ref).Target(kTarget).Render(""),
       "<div><input id=\"t1\" type=\"text\" name=\"__x\" class=\"" + kCls + " \"></div>"},
      {"empty bound text: fallback", IText("Kind", ref).Target(kTarget).Value("fb").Render(""),
       "<div><input id=\"t1\" type=\"text\" name=\"Kind\" value=\"fb\" class=\"" + kCls + " \"></div>"},
      {"password has no fallback", IPassword("Kind", ref).Target(kTarget).Value("fb").Render(""),
       "<div><input id=\"t1\" type=\"password\" name=\"Kind\" class=\"" + kCls + "\"></div>"},
      {"bound password", IPassword("Secret", ref).Target(kTarget).Render(""),
       "<div><input id=\"t1\" type=\"password\" name=\"Secret\" value=\"s3cret\" class=\"" + kCls + "\"></div>"},
      {"invisible", IText("Name", ref).Visible(false).Render("Name"), ""},
  };
  // Each case's name goes into the failure message, so one mismatch points at its own row.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(Input, LabelAndAsterisk) {
  // A caption turns on the label block; an empty caption, as in plain, leaves it out.
  EXPECT_EQ(IText("Name").Target(kTarget).Render("Name"),
            "<div>" + kLabel + "<input id=\"t1\" type=\"text\" name=\"Name\" class=\"" + kCls + " \"></div>");
  // Required adds the red asterisk span inside the label's div and a bare required attribute just
  // before class.
  EXPECT_EQ(IText("Name").Target(kTarget).Required().Render("Name"),
            R"(<div><div class="text-sm  relative"><label for="t1" class=" text-gray-600">Name</label>)"
            R"(<span class="ml-1 text-red-700">*</span></div><input id="t1" type="text" name="Name" required class=")" +
                kCls + " \"></div>");
}

// One chain of every option, applied to each kind, shows which options each kind renders. The text
// kind keeps pattern, autocomplete, onchange, readonly and the ClassInput class but has no bounds.
// The password kind drops all five. The number kind drops them too but adds min, max and step.
TEST(Input, EveryOptionByKind) {
  // Takes the input by value and returns the configured chain, so each kind is set up from its own
  // starting input.
  auto configure = [](TInput in) {
    return in.Target(kTarget)
        .Class("wrap")
        .ClassLabel("lbl")
        .ClassInput("ci")
        .Size("p-1")
        .Placeholder("ph")
        .Pattern("[a-z]+")
        .Autocomplete("off")
        .Form("f1")
        .Click("c()")
        .Change("d()")
        .Readonly()
        .Disabled()
        .Required()
        .Error("bad")
        .Min(1)
        .Max(9)
        .Step(2);
  };
  // Expected label with ClassLabel("lbl") placed between text-sm and relative, followed by the
  // asterisk that Required adds.
  const std::string label = R"(<div class="text-sm lbl relative"><label for="t1" class=" text-gray-600">L</label>)"
                            R"(<span class="ml-1 text-red-700">*</span></div>)";
  // Size("p-1") takes the place of the default padding p-3 at the end of the class list, and the
  // blank before it becomes single (compare kCls's "h-12  p-3").
  const std::string base = " cursor-pointer bg-white border border-gray-300 hover:border-blue-500 rounded block w-full h-12 p-1";
  // Classes all three kinds add for these options. The closing border-l-8 border-red-600 pair is
  // the one Error adds, the same pair the radio group puts on its grid.
  const std::string marks = "  cursor-text pointer-events-none bg-gray-50 text-gray-500 border-l-8 border-red-600";
  // Only the text kind, the one that renders readonly, adds "ci" and a second trailing
  // "cursor-text pointer-events-none".
  EXPECT_EQ(configure(IText("Name")).Render("L"),
            "<div class=\"wrap\">" + label +
                R"(<input id="t1" type="text" name="Name" placeholder="ph" pattern="[a-z]+" autocomplete="off" )"
                R"h(form="f1" onclick="c()" onchange="d()" disabled required readonly class=")h" +
                base + " ci" + marks + " cursor-text pointer-events-none\"></div>");
  // The password kind renders neither the "ci" input class nor pattern, autocomplete, onchange or
  // readonly.
  EXPECT_EQ(configure(IPassword("Name")).Render("L"),
            "<div class=\"wrap\">" + label +
                R"h(<input id="t1" type="password" name="Name" placeholder="ph" form="f1" onclick="c()" disabled )h"
                R"(required class=")" + base + marks + "\"></div>");
  // min, max and step sit between onclick and disabled, written in the same shortest form the
  // bounds cases below check.
  EXPECT_EQ(configure(INumber("Name")).Render("L"),
            "<div class=\"wrap\">" + label +
                R"h(<input id="t1" type="number" name="Name" placeholder="ph" form="f1" onclick="c()" min="1" )h"
                R"(max="9" step="2" disabled required class=")" + base + marks + "\"></div>");
}

TEST(Input, NumberValuesAndBounds) {
  // Port 0 tests hiding the zero value, and Ratio 2.5 the plain float form.
  Account acc{.Port = 0, .Ratio = 2.5};
  // 1433 stays non-zero under EmptyOnDefault, and 1e6 is the first value printed in exponent form.
  Account big{.Port = 1433, .Ratio = 1e6};
  auto value = [](const TInput& in) {
    const std::string out = in.Render("");
    const auto at = out.find(" value=\"");
    if (at == std::string::npos) return std::string("<none>");
    return out.substr(at + 8, out.find('"', at + 8) - at - 8);
  };
  // No Target is set here, so the id is random. The search therefore starts at the id's closing
  // quote: `" type="number" name="Port"` is 27 characters long, and what lies between it and "
  // class=" is just the bound attributes.
  auto bounds = [](const TInput& in) {
    const std::string out = in.Render("");
    const auto from = out.find("\" type=\"number\" name=\"Port\"") + 27;
    return out.substr(from, out.find(" class=") - from);
  };
  // Number values print like FormatFloat unless ValueFormat gives a printf format; "%.2f" turns
  // the integer 1433 into "1433.00". Bounds: Max or Step set without Min also write min="0", while
  // Min(5) alone writes no max.
  const std::vector<Case> cases{
      {"zero shown", value(INumber("Port", RefOf(acc))), "0"},
      {"zero hidden when empty on default", value(INumber("Port", RefOf(acc)).EmptyOnDefault()), "<none>"},
      {"non-zero kept when empty on default", value(INumber("Port", RefOf(big)).EmptyOnDefault()), "1433"},
      {"float default form", value(INumber("Ratio", RefOf(acc))), "2.5"},
      {"float exponent form", value(INumber("Ratio", RefOf(big))), "1e+06"},
      {"integer through a printf format", value(INumber("Port", RefOf(big)).ValueFormat("%.2f")), "1433.00"},
      {"empty format is the default form", value(INumber("Ratio", RefOf(acc)).ValueFormat("")), "2.5"},
      {"missing field", value(INumber("Nope", RefOf(acc))), "<none>"},
      {"number has no fallback", value(INumber("Nope", RefOf(acc)).Value("7")), "<none>"},
      {"no bounds", bounds(INumber("Port")), ""},
      {"max with zero min", bounds(INumber("Port").Max(10).Min(0)), R"( min="0" max="10")"},
      {"min only", bounds(INumber("Port").Min(5)), R"( min="5")"},
      {"step only", bounds(INumber("Port").Step(0.5)), R"( min="0" step="0.5")"},
      {"shortest forms", bounds(INumber("Port").Min(-0.0001).Max(1e6).Step(0.00001)),
       R"( min="-0.0001" max="1e+06" step="1e-05")"},
      {"text inputs carry no bounds",
       IText("Port").Target(kTarget).Max(10).Render("").find("max=") == std::string::npos ? "none" : "found", "none"},
  };
  // Reports each mismatch with its case name.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

}  // namespace
}  // namespace varlo::ui::test
