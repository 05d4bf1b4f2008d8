// Buttons, labels and detached forms.
#include <gtest/gtest.h>

#include <vector>

#include "records.hpp"
#include "ui/control/button.hpp"
#include "ui/control/form.hpp"
#include "ui/control/label.hpp"

namespace varlo::ui::test {
namespace {

// kBase starts with a space because it follows other text inside the class attribute, and every
// expected class string below is built from it.
const Attr kT{.ID = "t1"};
constexpr const char* kBase = " cursor-pointer font-bold text-center select-none";

TEST(Button, Kinds) {
  // The default class keeps two spaces on each side of "p-3"; the comparisons are exact, so this
  // spacing is part of what is tested.
  const std::string cls = std::string("class=\"") + kBase + "  p-3  \"";
  // The cases show that onclick quotes are escaped to &#39; while children are not, that Attrs
  // given as a record go before the button's own id, that a disabled division keeps onclick but
  // gets pointer-events-none, that a link drops onclick and form, and that an invisible button
  // renders nothing.
  const std::vector<Case> cases{
      {"default is a division", Button().Target(kT).Render("Go"), "<div id=\"t1\" " + cls + ">Go</div>"},
      {"division with onclick, unescaped child", Button().Target(kT).Click("f('x')").Render("<b>Go</b>"),
       "<div id=\"t1\" onclick=\"f(&#39;x&#39;)\" " + cls + "><b>Go</b></div>"},
      {"disabled division keeps onclick, loses pointer events",
       Button().Target(kT).Click("f()").Disabled().Render("Go"),
       std::string("<div id=\"t1\" onclick=\"f()\" class=\"") + kBase +
           "  p-3 cursor-text pointer-events-none bg-gray-50 text-gray-500 opacity-25\">Go</div>"},
      {"submit button: extra record before its own",
       Button().Target(kT).Submit().Form("f1").Attrs({Attr{.Name = "Action", .Value = "save"}}).Render("Save"),
       "<button name=\"Action\" value=\"save\" id=\"t1\" type=\"submit\" form=\"f1\" " + cls + ">Save</button>"},
      {"plain button, disabled", Button().Target(kT).As("button").Click("f()").Disabled().Render("X"),
       std::string("<button id=\"t1\" type=\"button\" onclick=\"f()\" disabled class=\"") + kBase +
           "  p-3 cursor-text pointer-events-none bg-gray-50 text-gray-500 opacity-25\">X</button>"},
      {"link writes neither onclick nor form",
       Button().Target(kT).As("a").Click("f()").Form("f1").Attrs({Attr{.Href = "/x"}}).Render("Home"),
       "<a href=\"/x\" id=\"t1\" " + cls + ">Home</a>"},
      {"size, colour and classes", Button().Target(kT).Size("p-1").Color("bg-blue-500").Class("a", "b").Render("C"),
       std::string("<div id=\"t1\" class=\"") + kBase + " p-1 bg-blue-500 a b\">C</div>"},
      {"invisible", Button().Visible(false).Render("Go"), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// Without Target, each Button gets its own 16-character id, and that id appears in its markup.
TEST(Button, FreshTargets) {
  const button a = Button();
  const button b = Button();
  EXPECT_EQ(a.TargetAttr().ID.size(), 16u);
  EXPECT_NE(a.TargetAttr().ID, b.TargetAttr().ID);
  EXPECT_NE(a.Render("x").find("id=\"" + a.TargetAttr().ID + "\""), std::string::npos);
}

// Label renders nothing for empty text; Required adds the red asterisk unless Disabled is also
// set; Class goes on the outer div before "relative", and ClassLabel goes on the label with a
// leading space.
TEST(Label, Markup) {
  const Attr x{.ID = "x"};
  const std::vector<Case> cases{
      {"empty text renders nothing", Label(x).Required().Render(""), ""},
      {"plain", Label(x).Render("Name"), R"(<div class="text-sm relative"><label for="x">Name</label></div>)"},
      {"required shows the asterisk", Label(x).Required().Render("Name"),
       R"(<div class="text-sm relative"><label for="x">Name</label><span class="ml-1 text-red-700">*</span></div>)"},
      {"required but disabled shows none", Label(x).Required().Disabled().Render("Name"),
       R"(<div class="text-sm relative"><label for="x">Name</label></div>)"},
      {"classes appended, text unescaped", Label(x).Class("a", "b").ClassLabel("c").Render("<b>N</b>"),
       R"(<div class="text-sm a b relative"><label for="x" class=" c"><b>N</b></label></div>)"},
      {"no id, no for", Label(Attr{}).Render("N"), R"(<div class="text-sm relative"><label>N</label></div>)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(DetachedForm, ControlsNameTheForm) {
  // FormNew makes a 16-character id starting with "i" that differs between forms; the form element
  // itself is hidden, and every control refers to it by id.
  const FormInstance form = FormNew(Attr{.OnSubmit = "__submit(event)"});
  ASSERT_EQ(form.FormId.size(), 16u);
  EXPECT_EQ(form.FormId[0], 'i');
  EXPECT_NE(FormNew(Attr{}).FormId, form.FormId);
  const std::string& id = form.FormId;
  Account acc{.Name = "Ann"};
  const std::vector<Case> cases{
      {"form element", form.Render(),
       "<form id=\"" + id + "\" onsubmit=\"__submit(event)\" class=\"hidden\"></form>"},
      {"hidden text", form.Hidden("IDS", "a b", {Attr{.ID = "h"}}),
       "<input id=\"h\" type=\"hidden\" name=\"IDS\" value=\"a b\" form=\"" + id + "\" class=\"hidden\">"},
      {"hidden number", form.Hidden("Port", 1433),
       "<input type=\"hidden\" name=\"Port\" value=\"1433\" form=\"" + id + "\" class=\"hidden\">"},
      {"hidden flag", form.Hidden("On", false),
       "<input type=\"hidden\" name=\"On\" value=\"false\" form=\"" + id + "\" class=\"hidden\">"},
      {"submit button", form.Button().Target(kT).Submit().Render("Save"),
       "<button id=\"t1\" type=\"submit\" form=\"" + id + "\" class=\"" + kBase + "  p-3  \">Save</button>"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;

  const Attr inForm{.Form = id};
  // Each input made through the form carries form="<id>", so it submits with the detached form
  // even though it sits outside the form element.
  for (const std::string& control :
       {form.Text("Name", RefOf(acc)).Render("N"), form.Password("Secret").Render(""), form.Number("Port").Render(""),
        form.RadioButtons("Kind", RefOf(acc)).Render("")}) {
    EXPECT_NE(control.find("form=\"" + id + "\""), std::string::npos) << control;
  }
  // A text input bound with RefOf shows the record's current Name as its value.
  EXPECT_NE(form.Text("Name", RefOf(acc)).Render("N").find("value=\"Ann\""), std::string::npos);
}

}  // namespace
}  // namespace varlo::ui::test
