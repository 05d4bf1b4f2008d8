// The compacted document shells of page GETs: every answer is the same bytes
// as filling the whole document in and trimming it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/element/elements.hpp"
#include "ui/server/detail/page_shell.hpp"

namespace varlo::ui::detail {
namespace {

// Replaces every occurrence from left to right and resumes the search just past the inserted text,
// so a replacement that itself contains `from` is not searched again. For example, "a__body__b"
// with "__body__" replaced by "x__body__" becomes "ax__body__b": the search then restarts at 10
// and finds nothing. This is why a body that contains "__body__" keeps it.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

// The document as a page GET fills it in, trimmed as one text.
std::string wholeTrim(const std::string& shell, const std::string& language, const std::string& title,
                      const std::vector<std::string>& head, const std::string& tail, const std::string& body) {
  // The head place gets the title element followed by each head part and then the tail, each
  // joined with one space. For example, title "T", head {"<meta a>"} and tail "<style></style>"
  // give "<title>T</title> <meta a> <style></style>".
  std::string joined = "<title>" + title + "</title>";
  for (const std::string& part : head) joined += " " + part;
  joined += " " + tail;
  std::string doc = shell;
  // The places are filled in this order: language, then head, then body. A language that names
  // "__head__" is therefore filled by the head, and a head part that names "__body__" is filled by
  // the body. The cases depend on these cascades.
  replaceAll(doc, "__lang__", language);
  replaceAll(doc, "__head__", joined);
  replaceAll(doc, "__body__", body);
  // Trimming runs only once everything is joined. A comment or white-space run that the shell or
  // head leaves open, and that the body continues, is therefore trimmed as one text, and the
  // shells must give the same bytes.
  return Trim(doc);
}

struct ShellCase {
  const char* name;
  std::string shell;
  std::string language;
  std::vector<std::string> head;
  std::string tail;
};

TEST(PageShells, AnswersEqualTheWholeDocumentsTrim) {
  const std::string standard =
      "<!DOCTYPE html><html lang=\"__lang__\" class=\"bg-gray-200\"><head>__head__</head>"
      "<body id=\"content\" class=\"relative\">__body__</body></html>";
  // The shells put the places at edges: twice, missing, next to each other, or right after an open
  // comment, an open run or a line start.
  const std::vector<ShellCase> shells{
      {"the standard shell", standard, "sk",
       {"<meta charset=\"UTF-8\">", "<script>\n  // runtime\n  var a = 1;    /* note */\n</script>"},
       "<style>.x{}</style>"},
      {"head ends inside an open comment", standard, "en", {"<script>/* open"}, "  "},
      {"head ends inside an html comment", standard, "en", {"<!-- open"}, "-"},
      {"head ends in a white-space run", standard, "en", {"<p>"}, "  \n\t"},
      {"head ends at a line start", standard, "en", {"x;\n  /"}, ""},
      {"body placed twice", "<html>__body__<hr>__body__</html>", "en", {}, ""},
      {"no body place", "<html>__head__</html>", "en", {"<b>"}, ""},
      {"body place next to the end", "__head____body__", "en", {"  "}, "/"},
      {"a head part names the body place", standard, "en", {"<i>__body__</i>"}, ""},
      {"the language names the head place", standard, "__head__", {"<u>"}, ""},
      {"shell with comments and runs", "<!-- c -->\n  <html lang=\"__lang__\">    __head__\n// x\n__body__", "cs",
       {"a"}, "b"},
  };
  // Each body after the empty one begins with text that would close or continue what a head can
  // leave open.
  const std::vector<std::string> bodies{
      "",
      "<div id=\"app\">  <span>t</span>\n    </div>",
      "*/ closes a comment the head opened",
      "--> closes an html comment",
      "/ makes a line comment\nnext",
      "    white space continues a run",
      "<script>\n  // line\n  var b = 2; /* unclosed",
      "__body__ in a body is kept",
  };
  // One PageShells serves every case and title, so a shell made for one document must never answer
  // for another.
  PageShells made;
  for (const ShellCase& c : shells) {
    DocumentParts parts;
    parts.shell = c.shell;
    parts.language = c.language;
    parts.head = &c.head;
    parts.headTail = c.tail;
    for (const std::string title : {"Dashboard", "Logs"}) {
      parts.title = title;
      // The first body makes the shell, the others reuse it.
      for (const std::string& body : bodies) {
        // The prefix checks that Render appends to `out` and leaves earlier text in place.
        std::string out = "kept:";
        made.Render(parts, body, out);
        EXPECT_EQ(out, "kept:" + wholeTrim(c.shell, c.language, title, c.head, c.tail, body))
            << c.name << ", title " << title << ", body " << body;
      }
    }
  }
}

TEST(PageShells, ChangedPartsMakeANewShell) {
  const std::string shell = "<html lang=\"__lang__\"><head>__head__</head><body>__body__</body></html>";
  std::vector<std::string> head{"<meta a>"};
  DocumentParts parts;
  parts.shell = shell;
  parts.language = "en";
  parts.title = "T";
  parts.head = &head;
  parts.headTail = "<style></style>";
  PageShells shells;
  const auto render = [&] {
    std::string out;
    shells.Render(parts, "<p>b</p>", out);
    return out;
  };
  EXPECT_EQ(render(), wholeTrim(shell, "en", "T", head, "<style></style>", "<p>b</p>"));
  // The head vector is changed through the same pointer that parts.head holds. A shell keyed only
  // on that pointer would give the old head here.
  head.push_back("<meta b>");
  EXPECT_EQ(render(), wholeTrim(shell, "en", "T", head, "<style></style>", "<p>b</p>"));
  head[0] = "<meta c>";
  EXPECT_EQ(render(), wholeTrim(shell, "en", "T", head, "<style></style>", "<p>b</p>"));
  parts.language = "sk";
  EXPECT_EQ(render(), wholeTrim(shell, "sk", "T", head, "<style></style>", "<p>b</p>"));
  const std::string other = "<html>__head__<main>__body__</main></html>";
  parts.shell = other;
  EXPECT_EQ(render(), wholeTrim(other, "sk", "T", head, "<style></style>", "<p>b</p>"));
  parts.headTail = "<style>b{}</style>";
  EXPECT_EQ(render(), wholeTrim(other, "sk", "T", head, "<style>b{}</style>", "<p>b</p>"));
  // More distinct documents than the shells kept: each answer still right.
  for (int i = 0; i < 80; ++i) {
    // Titles 0 to 69 come first, and the ones at i 70 to 79 repeat titles 0 to 9. A document can
    // therefore come back after other documents have been made in between.
    const std::string title = "title " + std::to_string(i % 70);
    parts.title = title;
    EXPECT_EQ(render(), wholeTrim(other, "sk", title, head, "<style>b{}</style>", "<p>b</p>")) << title;
  }
}

}  // namespace
}  // namespace varlo::ui::detail
