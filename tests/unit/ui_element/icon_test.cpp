// Icon: word split, Font Awesome translation, classes and the icon renderer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/element/elements.hpp"

namespace varlo::ui {
namespace {

TEST(Icon, Markup) {
  const struct {
    const char* icon;
    std::vector<Attr> attrs;
    const char* want;
  } cases[] = {
      {"hub", {}, R"(<div class="material-icons w-8">hub</div>)"},
      {"  hub  ", {}, R"(<div class="material-icons w-8">hub</div>)"},
      {"fa fa-plus", {}, R"(<div class="material-icons w-8">add</div>)"},
      {"fa-sign-out", {}, R"(<div class="material-icons w-8">sign_out</div>)"},
      {"fa fa-user", {}, R"(<div class="material-icons w-8">person</div>)"},
      {"fa-arrow-left", {}, R"(<div class="material-icons w-8">arrow_back</div>)"},
      {"fa fa-sort-amount-desc", {}, R"(<div class="material-icons w-8">arrow_downward</div>)"},
      {"fa fa-check text-green-600 ml-2", {}, R"(<div class="material-icons w-8 text-green-600 ml-2">check</div>)"},
      {"fa fa-fw fa-home", {}, R"(<div class="material-icons w-8">fw fa_home</div>)"},
      {"fa fa-x fa-fw fa-plus", {}, R"(<div class="material-icons w-8">x fa_plus</div>)"},
      {"fa-home fa-fw x", {}, R"(<div class="material-icons w-8 x">home fa_fw</div>)"},
      {"material-icons-outlined star", {}, R"(<div class="material-icons w-8 star">material_icons_outlined</div>)"},
      {"chevron-right", {}, R"(<div class="material-icons w-8">chevron_right</div>)"},
      {"a<b", {}, R"(<div class="material-icons w-8">a&lt;b</div>)"},
      {"hub", {Attr{.Class = "text-base"}}, R"(<div class="material-icons w-8 text-base">hub</div>)"},
      {"fa fa-times red", {Attr{.Class = "text-base"}}, R"(<div class="material-icons w-8 red text-base">close</div>)"},
      {"hub", {Attr{.ID = "x", .Title = "a\"b"}, Attr{.Class = "second"}},
       R"(<div id="x" title="a&#34;b" class="material-icons w-8" class="second">hub</div>)"},
      {"hub", {Attr{.Type = "t", .Checked = "no", .Required = true}},
       R"(<div type="t" class="material-icons w-8" checked="no" required="required">hub</div>)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Icon(c.icon, c.attrs), c.want) << c.icon;
}

}  // namespace
}  // namespace varlo::ui
