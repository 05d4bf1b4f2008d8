// Markup read without the HTML5 parser: whenever the reader takes a text, its
// tree is the parser's; whatever it declines goes to the parser.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ui/live/element_tree.hpp"

namespace varlo::ui {
namespace {

// This is the reference: the full parser's tree as JSON. A parser error becomes its message text,
// so the failure shows in the mismatch output.
std::string parsedJson(std::string_view html) {
  auto el = parsedHtmlToJSElement(html);
  return el ? ToJson(*el) : "error: " + el.error().message;
}

// A row of the kind the console writes: nested blocks, icons, inline calls
// with escaped JSON values, bare flags, entities, non-ASCII text.
const std::string kRow =
    "<div class=\"theme-bg-card rounded-lg border\"><div class=\"flex items-stretch\">"
    "<div class=\"w-1 rounded-l-lg bg-green-400\"></div>"
    "<div class=\"flex-1 p-5 flex items-center gap-5 min-w-0\">"
    "<div class=\"relative w-11\"><i class=\"material-icons theme-text-muted\">storage</i>"
    "<div class=\"absolute w-3 h-3 rounded-full border-2\" style=\"border-color: var(--bg-base);\"></div></div>"
    "<div class=\"min-w-0\"><div class=\"text-sm truncate\">Firma &amp; syn &lt;s.r.o.&gt; \xc5\xa0tef&#39;s \xe2\x80\x94</div>"
    "<div class=\"text-[10px] font-mono\">POHODA SK</div></div>"
    "<button type=\"button\" class=\"px-3 py-1.5\" onclick=\"__post(event, &#34;outline&#34;, &#34;i0&#34;, "
    "&#34;/console.InstanceDisable&#34;, [{&#34;name&#34;:&#34;PartyID&#34;,&#34;value&#34;:&#34;a&amp;b&#34;,"
    "&#34;type&#34;:&#34;string&#34;}]) \"><i class=\"material-icons text-sm\">pause</i> Disable</button>"
    "<form id=\"f\" onsubmit=\"__submit(event, &#34;outline&#34;, &#34;t1&#34;, &#34;/save&#34;, []) \">"
    "<label for=\"n\">Name</label><input id=\"n\" name=\"n\" value=\"x&quot;y\" required>"
    "<input type='checkbox' checked/><br><span onclick=\"toggle(this)\">t</span></form>"
    "<ul>\n  <li><a href=\"/a?x=1&amp;y=2\">a</a></li>\n  <li><b><i>b</i></b></li>\n</ul>"
    "</div></div></div>";

TEST(SimpleTree, TakesTheToolkitsMarkupAsTheParserBuildsIt) {
  // Texts the reader must accept: upper-case names, duplicate and bare attributes, spaced `=`,
  // numeric and named entities, white space around the single root, and self-closed void elements.
  const std::vector<std::string> taken{
      kRow,
      "<div>x</div>",
      "  \n<span class=\"a\">t</span>\n ",
      "<input type=\"checkbox\" name=\"n\" checked disabled>",
      "<DIV Class=\"A\" ID = 'b'>t</div>",
      "<div a=\"1\" a=\"2\" b c = \"3\">dup</div>",
      "<button onclick=\"a()\" onclick=\"__post(event, &#34;s&#34;, &#34;t&#34;, &#34;/p&#34;, [])\">x</button>",
      "<button onclick=\"  \" onclick=\"b()\">x</button>",
      "<div>a & b &#x41;&#65;&#x20AC; &#39;</div>",
      "<b><b><b><b><b>deep</b></b></b></b></b>",
      "<div><a href=\"/x\">a</a><a href=\"/y\">b</a></div>",
      "<div>\t<i>  </i>\f</div>",
      "<img src=\"x\" alt=\"\"/>",
      "<ol><li>1</li><li><ul><li>2</li></ul></li></ol>",
  };
  for (const std::string& html : taken) {
    const auto simple = readSimpleTree(html);
    ASSERT_TRUE(simple.has_value()) << html;
    // Accepting a text is only right if the tree is byte-for-byte the parser's.
    EXPECT_EQ(ToJson(*simple), parsedJson(html)) << html;
    // The entry that picks between the two readers must also give the parser's tree.
    auto el = htmlToJSElement(html);
    ASSERT_TRUE(el.has_value());
    EXPECT_EQ(ToJson(*el), parsedJson(html)) << html;
  }
}

TEST(SimpleTree, LeavesMarkupThatNeedsRepairToTheParser) {
  // Each text needs the parser's repair or special handling. Examples are several roots or text
  // beside the root, misnested or implied end tags, nested forms, buttons or links, tables,
  // raw-text elements, unquoted attributes, unknown or invalid entities, control bytes, comments
  // and doctypes.
  const std::vector<std::string> declined{
      "",
      "hello",
      "text <div>x</div>",
      "<div>x</div><div>y</div>",
      "<div>x",
      "<div><span>x</div></span>",
      "<p>a<div>b</div></p>",
      "<div><li>x</li></div>",
      "<ul><li>a<li>b</ul>",
      "<button><button>x</button></button>",
      "<a href=\"/\"><div><a href=\"/y\">y</a></div></a>",
      "<form><form></form></form>",
      "<form>text at the end</form>",
      "<div><form><span>a</span>b</form></div>",
      "<form><label>x</label> </form>",
      "<table><tr><td>x</td></tr></table>",
      "<div><table>x</table></div>",
      "<select><option>a</option></select>",
      "<div><script>if (a < b) {}</script></div>",
      "<style>p{}</style><p>x</p>",
      "<textarea>\nx</textarea>",
      "<div><svg viewBox=\"0 0 1 1\"></svg></div>",
      "<div class=x>u</div>",
      "<div class=\"a\"id=\"b\">t</div>",
      "<div>&copy; &nbsp</div>",
      "<div>&#128;</div>",
      "<div>&#0;</div>",
      "<div>a < b</div>",
      "<div>\r\n</div>",
      std::string("<div>\0</div>", 12),
      "<div>\xff</div>",
      "<div/>",
      "<div><!-- c --></div>",
      "<!DOCTYPE html><div>x</div>",
      "<html><body><div>x</div></body></html>",
      "<div>x</div ></div>",
      "<div>x</DIV>",
      "<h1>a<h2>b</h2></h1>",
      "<my-element>x</my-element>",
      "<div></div><frameset></frameset>",
  };
  for (const std::string& html : declined) {
    EXPECT_FALSE(readSimpleTree(html).has_value()) << html;
    // When the reader declines, htmlToJSElement must still succeed with the parser's tree.
    auto el = htmlToJSElement(html);
    ASSERT_TRUE(el.has_value());
    EXPECT_EQ(ToJson(*el), parsedJson(html)) << html;
  }
}

// Seeded edits of the toolkit's markup: each edit either keeps the text in
// the reader's set, and then the trees must agree, or takes it out.
TEST(SimpleTree, EditedMarkupAgreesWithTheParser) {
  const std::vector<std::string> edits{"<", ">", "/", "&", "\"", "'", "=", " ", "\n", "x", "<b>", "</b>",
                                       "</div>", "<div>", "&amp;", "&#39;", "<br>", "<li>", "<p>", "-->"};
  // A fixed seed gives the same 3000 edited texts on every run, so any failure can be reproduced.
  std::mt19937 random(1217);
  int taken = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string html = kRow;
    // Each text gets one to three edits.
    const int count = 1 + static_cast<int>(random() % 3);
    for (int j = 0; j < count; ++j) {
      // `at` ranges over 0 to size, so an insertion can land at the end. An erase needs at < size
      // and removes 1 to 4 bytes, which std::string cuts short at the end.
      const std::size_t at = random() % (html.size() + 1);
      if (random() % 3 == 0 && at < html.size()) html.erase(at, 1 + random() % 4);
      else html.insert(at, edits[random() % edits.size()]);
    }
    const auto simple = readSimpleTree(html);
    // Declined texts are skipped here. Only texts the reader takes are compared.
    if (!simple) continue;
    ++taken;
    EXPECT_EQ(ToJson(*simple), parsedJson(html)) << html;
  }
  // Many edits (inside texts and values) keep the markup readable.
  EXPECT_GT(taken, 300);
}

}  // namespace
}  // namespace varlo::ui
