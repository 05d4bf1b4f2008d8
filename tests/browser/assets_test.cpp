// The embedded browser assets: what is served under which media type, the
// caching headers, and that every font a stylesheet names is there.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <string_view>

#include "ui/assets/assets.hpp"
#include "ui/assets/embedded.hpp"

namespace varlo::ui {
namespace {

std::string header(const Response& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return "<none>";
}

// path and target are set to the same text. The lowercase if-none-match header is added only when
// a value is given.
Response serve(std::string method, std::string path, std::string ifNoneMatch = {}) {
  Request req;
  req.method = std::move(method);
  req.path = path;
  req.target = path;
  if (!ifNoneMatch.empty()) req.headers.emplace_back("if-none-match", ifNoneMatch);
  Response res;
  ServeAsset(req, res);
  return res;
}

struct Case {
  const char* method;
  const char* path;
  int status;
  const char* type;  // Content-Type, "<none>" when not set
  bool body;         // a body is written
};

// The rows cover every served media type, HEAD, unknown and unembedded files, the bare mount, a
// ".." path, a path outside /__assets/, and a disallowed method. Every error carries a text/plain
// body.
TEST(Assets, StatusTypeAndBodyByRequest) {
  const Case cases[] = {
      {"GET", "/__assets/tailwind.js", 200, "application/javascript", true},
      {"GET", "/__assets/material-icons.css", 200, "text/css", true},
      {"GET", "/__assets/inter.css", 200, "text/css", true},
      {"GET", "/__assets/console-fonts.css", 200, "text/css", true},
      {"GET", "/__assets/fonts/material-icons.woff2", 200, "font/woff2", true},
      {"GET", "/__assets/fonts/inter-latin-ext-900-normal.woff2", 200, "font/woff2", true},
      {"GET", "/__assets/fonts/plus-jakarta-sans-latin-700-normal.woff2", 200, "font/woff2", true},
      {"HEAD", "/__assets/tailwind.js", 200, "application/javascript", false},
      {"GET", "/__assets/nothing.js", 404, "text/plain; charset=utf-8", true},
      {"GET", "/__assets/", 404, "text/plain; charset=utf-8", true},
      {"GET", "/__assets/fonts/inter-latin-300-normal.woff2", 404, "text/plain; charset=utf-8", true},
      {"GET", "/__assets/../__assets/tailwind.js", 404, "text/plain; charset=utf-8", true},
      {"GET", "/elsewhere/tailwind.js", 404, "text/plain; charset=utf-8", true},
      {"POST", "/__assets/tailwind.js", 405, "text/plain; charset=utf-8", true},
  };
  for (const Case& c : cases) {
    // Labels any failure with its request, so the failing row can be identified.
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    Response r = serve(c.method, c.path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(header(r, "Content-Type"), c.type);
    // The HEAD row expects 200 with an empty body, while the error rows expect a body.
    EXPECT_EQ(!r.body.empty(), c.body);
    // Only successful answers are required to carry the year-long immutable Cache-Control and an
    // ETag.
    if (c.status == 200) {
      EXPECT_EQ(header(r, "Cache-Control"), "public, max-age=31536000, immutable");
      EXPECT_NE(header(r, "ETag"), "<none>");
    }
  }
}

TEST(Assets, EtagRevalidation) {
  Response first = serve("GET", "/__assets/inter.css");
  const std::string tag = header(first, "ETag");
  ASSERT_EQ(tag.front(), '"');
  // Two different assets must not share a tag.
  EXPECT_NE(tag, header(serve("GET", "/__assets/console-fonts.css"), "ETag"));
  // Gives 304 for an exact tag, for the tag inside a list, for the weak "W/" form and for "*"; an
  // unrelated tag alone gives 200.
  const struct {
    std::string ifNoneMatch;
    int status;
  } cases[] = {{tag, 304}, {"\"other\", " + tag, 304}, {"W/" + tag, 304}, {"*", 304}, {"\"other\"", 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ifNoneMatch);
    Response r = serve("GET", "/__assets/inter.css", c.ifNoneMatch);
    EXPECT_EQ(r.status, c.status);
    // A 304 has no body but must still repeat the same ETag.
    EXPECT_EQ(r.body.empty(), c.status == 304);
    EXPECT_EQ(header(r, "ETag"), tag);
  }
}

// Every url() of every stylesheet names an embedded font, and the fonts
// cover exactly the families, weights and subsets the pages use.
TEST(Assets, StylesheetsNameEmbeddedFonts) {
  const struct {
    const char* sheet;
    int faces;
    std::vector<std::string> families;
  } sheets[] = {
      {"material-icons.css", 1, {"Material Icons"}},
      {"inter.css", 12, {"Inter"}},
      {"console-fonts.css", 14, {"JetBrains Mono", "Plus Jakarta Sans"}},
  };
  int fonts = 0;
  // The bool adds 0 or 1, counting embedded assets served as font/woff2.
  for (const EmbeddedAsset& a : EmbeddedAssets()) fonts += a.type == "font/woff2";
  int named = 0;
  // Captures the text inside url(...) and serves it under /__assets/, so a quoted or absolute
  // reference would fail the 200 check.
  const std::regex url(R"(url\(([^)]*)\))");
  for (const auto& s : sheets) {
    SCOPED_TRACE(s.sheet);
    const std::string css = serve("GET", std::string("/__assets/") + s.sheet).body;
    int faces = 0;
    // Each search restarts one past the last hit, counting every occurrence.
    for (std::size_t at = css.find("@font-face"); at != std::string::npos; at = css.find("@font-face", at + 1)) ++faces;
    EXPECT_EQ(faces, s.faces);
    // Family names are looked for in single quotes, e.g. 'Inter'.
    for (const auto& family : s.families) EXPECT_NE(css.find("'" + family + "'"), std::string::npos) << family;
    for (auto it = std::sregex_iterator(css.begin(), css.end(), url); it != std::sregex_iterator(); ++it) {
      const std::string ref = (*it)[1];
      SCOPED_TRACE(ref);
      EXPECT_EQ(serve("GET", "/__assets/" + ref).status, 200);
      ++named;
    }
  }
  // named totals url() references across all three sheets; equality with the embedded font count
  // is what the message asserts.
  EXPECT_EQ(named, fonts) << "every embedded font is named by one stylesheet";
  // 1 and 12 equal the face counts of the first two sheets, and 6 + 8 = 14 those of
  // console-fonts.css, giving 27.
  EXPECT_EQ(fonts, 1 + 12 + 6 + 8);
}

TEST(Assets, HeadLinksDefaultToTheAssetMount) {
  AssetLinks defaults;
  const HeadLinks head = MakeHeadLinks();
  // Each default link from MakeHeadLinks must be an asset that ServeAsset answers with 200.
  for (const std::string* link : {&head.interStylesheet, &head.iconStylesheet, &head.tailwindScript}) {
    EXPECT_EQ(serve("GET", *link).status, 200) << *link;
  }
  EXPECT_EQ(serve("GET", defaults.consoleFontsStylesheet).status, 200);
  EXPECT_TRUE(head.clientScript.starts_with("<script>"));
  EXPECT_TRUE(head.clientScript.ends_with("__ws();</script>"));

  AssetLinks cdn;
  // An overridden link passes through MakeHeadLinks unchanged.
  cdn.tailwindScript = "https://cdn.example/tailwind.js";
  EXPECT_EQ(MakeHeadLinks(cdn).tailwindScript, "https://cdn.example/tailwind.js");
  // Inside href, & becomes &amp; and " becomes &#34;.
  EXPECT_EQ(StylesheetLink("/a.css?x=1&y=\"2\""), "<link rel=\"stylesheet\" href=\"/a.css?x=1&amp;y=&#34;2&#34;\">");
  // Passing true adds the bare crossorigin attribute.
  EXPECT_EQ(PreconnectLink("https://fonts.example", true), "<link rel=\"preconnect\" href=\"https://fonts.example\" crossorigin>");
}

}  // namespace
}  // namespace varlo::ui
