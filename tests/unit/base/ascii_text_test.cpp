// ASCII white space, folding and trimming by the byte.
#include "base/ascii_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace varlo::ascii {
namespace {

TEST(AsciiText, WhiteSpaceOfHtmlAndOfTheCLocale) {
  const std::string html = " \t\n\f\r";
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    const bool inHtml = c != 0 && html.find(ch) != std::string::npos;
    EXPECT_EQ(IsHtmlSpace(ch), inHtml) << c;
    EXPECT_EQ(IsSpace(ch), inHtml || ch == '\v') << c;
  }
}

TEST(AsciiText, FoldsAsciiLettersOnly) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"Content-Disposition", "content-disposition", true},
      {"FORM-DATA", "form-data", true},
      {"", "", true},
      {"a", "ab", false},
      {"[", "{", false},  // "[" is "{" less 0x20, but no letter
      {"@", "`", false},
      {"\xC3\x81", "\xC3\xA1", false},  // Á and á: not ASCII
  };
  for (const Case& c : cases) EXPECT_EQ(EqualsFold(c.a, c.b), c.equal) << c.a << " / " << c.b;
  EXPECT_EQ(LowerCase("LocalHost:8642 \xC3\x81Z"), "localhost:8642 \xC3\x81z");
}

TEST(AsciiText, TrimsTheCLocalesWhiteSpace) {
  struct Case {
    std::string_view text, trimmed;
  };
  const Case cases[] = {
      {"  a b  ", "a b"},
      {"\v\f\r\n\t{x}\t\n", "{x}"},
      {"   ", ""},
      {"", ""},
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // no-break space is not ASCII
  };
  for (const Case& c : cases) EXPECT_EQ(TrimSpace(c.text), c.trimmed);
}

}  // namespace
}  // namespace varlo::ascii
