// Trim, Classes, Script and escapeJS.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ui/element/elements.hpp"
#include "ui/element/trim.hpp"

namespace varlo::ui {
namespace {

// Row of the Trim and escapeJS tables: the input text and its expected result.
struct TextCase {
  const char* name;
  std::string in;
  std::string want;
};

TEST(Trim, Compacts) {
  const std::vector<TextCase> cases{
      {"tabs and line feeds deleted", "a\n\tb", "ab"},
      {"four blanks become one", "a    b", "a b"},
      {"two blanks stay", "a  b", "a  b"},
      {"three blanks stay", "a   b", "a   b"},
      {"runs joined across deleted breaks", "a  \n\t  b", "a b"},
      {"carriage returns count as white space", "a \r\r b", "a b"},
      {"leading and trailing blanks kept", " a ", " a "},
      {"indented line comment removed", "x;\n   // note\ny;", "x;y;"},
      {"line comment at the very end", "x;\n\t// note", "x;"},
      {"code before slashes kept", "x = 1; // note\ny;", "x = 1; // notey;"},
      {"single slash kept", "a / b\n  /x", "a / b  /x"},
      {"block comment across lines", "a/* one\n two */b", "ab"},
      {"nearest block close", "a/* x */b/* y */c", "abc"},
      {"empty block comment", "a/**/b", "ab"},
      {"open and close may not overlap", "a/*/b", "a/*/b"},
      {"unclosed block comment kept", "a /* b\n c", "a /* b c"},
      {"html comment across lines", "a<!-- x\n y -->b", "ab"},
      {"html close may not overlap", "a<!-->b", "a<!-->b"},
      {"html comment after a false start", "<!<!-- x -->--", "<!--"},
      {"unclosed html comment kept", "a<!-- b", "a<!-- b"},
      {"block comments go before html comments", "<!-- /* -->x */y", "<!-- y"},
      {"line comment made by removing a block", "a;\n/*c*/// d\nb;", "a;b;"},
      {"removed line keeps its break", "a\n  // x\n  b", "a  b"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Trim(c.in), c.want) << c.name;
}

// Texts over the characters Trim reacts to, so that comments, runs and line
// starts meet the seams between pieces in every way; seeded, so a failure
// repeats.
std::vector<std::string> seamTexts() {
  // The fixed texts are the hard cases from the Compacts table plus a page with markup and a
  // script.
  std::vector<std::string> texts{
      "a\n\tb",     "a  \n\t  b", "x;\n   // note\ny;", "a/* one\n two */b", "a/*/b",
      "<!<!-- x -->--", "<!-- /* -->x */y", "a;\n/*c*/// d\nb;", "a /* b\n c", "a<!-- b",
      "<div class=\"x\">  <span>t</span>\n    </div><script>\n  // c\n  var a = 1; /* b */\n</script>",
  };
  // Blanks, slashes, stars, bangs, dashes, angle brackets and breaks: the characters that start or
  // end comments and runs.
  const std::string alphabet = "ab </*!-\t\n\r>x";
  // The fixed seed makes the 400 random texts the same on every run.
  std::mt19937 random(20261217);
  for (int i = 0; i < 400; ++i) {
    std::string text;
    // Sizes run from 0 to 39, so empty texts are included.
    const std::size_t size = random() % 40;
    for (std::size_t j = 0; j < size; ++j) text += alphabet[random() % alphabet.size()];
    texts.push_back(text);
  }
  return texts;
}

// Feeds text to one Trimmer split at the given cuts, which must be ascending and no greater than
// text.size(). Finish then writes whatever is still held back.
std::string fedInPieces(const std::string& text, const std::vector<std::size_t>& cuts) {
  std::string out;
  Trimmer trimmer;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    trimmer.Feed(std::string_view(text).substr(from, cut - from), out);
    from = cut;
  }
  trimmer.Feed(std::string_view(text).substr(from), out);
  trimmer.Finish(out);
  return out;
}

// Feeding any split of a text must give the same result as Trim on the whole of it.
TEST(Trimmer, PiecesGiveTheWholeTextsTrim) {
  for (const std::string& text : seamTexts()) {
    const std::string whole = Trim(text);
    // One character at a time every character goes through the stages, so
    // this also checks the whole-text pass that copies plain stretches.
    std::vector<std::size_t> single;
    // Cuts 1 to size-1 give one-character pieces.
    for (std::size_t i = 1; i < text.size(); ++i) single.push_back(i);
    EXPECT_EQ(fedInPieces(text, single), whole) << "one by one: " << text;
    // Cuts 0 and text.size() feed an empty piece first or last.
    for (std::size_t i = 0; i <= text.size(); ++i) {
      EXPECT_EQ(fedInPieces(text, {i}), whole) << "cut at " << i << ": " << text;
      // j starts at i, so an empty middle piece is fed too; the step of 3 keeps the number of runs
      // bounded.
      for (std::size_t j = i; j <= text.size(); j += 3) {
        EXPECT_EQ(fedInPieces(text, {i, j}), whole) << "cut at " << i << " and " << j << ": " << text;
      }
    }
  }
}

// A copied Trimmer continues from the copied state. For example, lead "x;\n  /" holds back a lone
// slash that tail "/ line\nb" turns into a removed line comment.
TEST(Trimmer, CopyContinuesFromTheLead) {
  const std::vector<std::string> leads{"<head>  \n", "x;\n  /", "a<!-- open", "a/* open *", "<p>  ", "code\n"};
  const std::vector<std::string> tails{"", "/ line\nb", "-> c", "/ d", "   e", "  // f\ng", "<!-- h -->"};
  for (const std::string& lead : leads) {
    std::string leadOut;
    Trimmer afterLead;
    afterLead.Feed(lead, leadOut);
    for (const std::string& tail : tails) {
      std::string out = leadOut;
      // Each tail works on its own copy, so afterLead is reused unchanged for the next tail.
      Trimmer trimmer = afterLead;
      trimmer.Feed(tail, out);
      trimmer.Finish(out);
      EXPECT_EQ(out, Trim(lead + tail)) << lead << " + " << tail;
    }
    // The lead's state is untouched by its copies' use.
    std::string again = leadOut;
    afterLead.Finish(again);
    EXPECT_EQ(again, Trim(lead)) << lead;
  }
  // Finish starts a new text.
  Trimmer reused;
  std::string first;
  reused.Feed("a/* x", first);
  reused.Finish(first);
  std::string second;
  reused.Feed("  // y\nb", second);
  reused.Finish(second);
  EXPECT_EQ(first, "a/* x");
  EXPECT_EQ(second, "b");
}

TEST(Trimmer, TrimmedPieceEqualsFeedingTheText) {
  const std::string piece = "  // c\n  var a = 1;    /* b */ <!-- h --> x\n";
  const TrimmedPiece kept(piece);
  // Leads leaving Trim in different states, each used twice in a row and
  // again after the others, so that kept results are both reused and
  // replaced.
  const std::vector<std::string> leads{"x;", "x;\n", "a  ", "/", "<!-- open ", "/* open", "x;", "a  ", "/* open"};
  // A second round reuses results kept in the first.
  for (int round = 0; round < 2; ++round) {
    for (const std::string& lead : leads) {
      for (int twice = 0; twice < 2; ++twice) {
        std::string out;
        Trimmer trimmer;
        trimmer.Feed(lead, out);
        kept.Feed(trimmer, out);
        trimmer.Feed("*/ y", out);
        trimmer.Finish(out);
        EXPECT_EQ(out, Trim(lead + piece + "*/ y")) << lead;
      }
    }
  }
}

TEST(Trim, ClassesAndScripts) {
  // Parts are joined with one blank and then trimmed. "a", "", "b" gives two blanks, which stay.
  // "a", "   b" gives four blanks, which become one.
  EXPECT_EQ(Classes("a", "", "b"), "a  b");
  EXPECT_EQ(Classes("a", "   b"), "a b");
  EXPECT_EQ(Classes(" p-3", "x"), " p-3 x");
  EXPECT_EQ(Classes(), "");
  EXPECT_EQ(Script("var a = 1;", "f(a);"), "<script>var a = 1; f(a);</script>");
  // Script also trims its text: breaks and tabs go, and the closing line comment is removed.
  EXPECT_EQ(Script("if (x) {\n\t\ty();\n\t}\n\t// done\n"), "<script>if (x) {y();}</script>");
}

TEST(EscapeJS, JsonStringBody) {
  const std::vector<TextCase> cases{
      {"quotes and angle brackets", R"(say "hi" <b>)", R"(say \"hi\" \u003cb\u003e)"},
      {"ampersand and backslash", R"(a&b\c)", R"(a\u0026b\\c)"},
      {"short escapes", "\b\f\n\r\t", R"(\b\f\n\r\t)"},
      {"other control characters", std::string("\x01\x1f", 2) + std::string(1, '\0'), R"(\u0001\u001f\u0000)"},
      {"apostrophe and slash unchanged", "it's a/b", "it's a/b"},
      {"line and paragraph separators", "a\u2028b\u2029c", R"(a\u2028b\u2029c)"},
      {"valid UTF-8 unchanged", "čaj ☕ 😀", "čaj ☕ 😀"},
      {"invalid bytes replaced", "a\xff" "b\xc3", R"(a\ufffdb\ufffd)"},
      {"overlong form and surrogate refused", "\xc0\xaf\xed\xa0\x80",
       R"(\ufffd\ufffd\ufffd\ufffd\ufffd)"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeJS(c.in), c.want) << c.name;
}

}  // namespace
}  // namespace varlo::ui
