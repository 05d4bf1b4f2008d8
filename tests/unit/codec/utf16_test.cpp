// UTF-8 encoding and the conversions between UTF-8 and UTF-16.
#include <gtest/gtest.h>

#include "codec/utf16.hpp"
#include "codec/utf8.hpp"

namespace varlo::codec {
namespace {

// Each case starts from "x" to show that the bytes are appended. The code points sit on both sides
// of the one-, two-, three- and four-byte limits, and surrogates or values past 0x10FFFF come out
// as the three bytes of U+FFFD.
TEST(AppendUtf8, EncodesEveryLengthAndReplacesWhatIsNoCharacter) {
  const struct {
    char32_t cp;
    std::string out;
  } cases[] = {
      {U'A', "A"},          {0x7F, "\x7F"},           {0x80, "\xC2\x80"},         {U'Č', "\xC4\x8C"},
      {0x7FF, "\xDF\xBF"},  {0x800, "\xE0\xA0\x80"},  {U'€', "\xE2\x82\xAC"},     {0xFFFD, "\xEF\xBF\xBD"},
      {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, "\xEF\xBF\xBD"}, {0xDFFF, "\xEF\xBF\xBD"},      {0x110000, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    AppendUtf8(out, c.cp);
    EXPECT_EQ(out, "x" + c.out) << static_cast<std::uint32_t>(c.cp);
  }
}

// Lone or misordered surrogates become U+FFFD, so their UTF-8 results cannot convert back to the
// input, and the reverse check is skipped for them.
TEST(Utf16, ConvertsBothWaysAndReplacesWhatCannotBeConverted) {
  const std::u16string lone1(1, char16_t(0xD83D));
  const std::u16string lone2(1, char16_t(0xDE00));
  const struct {
    std::u16string utf16;
    std::string utf8;
    bool roundTrip;  // the UTF-8 side converts back to the same UTF-16
  } cases[] = {
      {u"", "", true},
      {u"abc", "abc", true},
      {u"Žluťoučký kůň úpěl ďábelské ódy", "Žluťoučký kůň úpěl ďábelské ódy", true},
      {u"Čučoriedka, Množstvo, ľ ĺ ŕ ô ä", "Čučoriedka, Množstvo, ľ ĺ ŕ ô ä", true},
      {u"☃€", "☃€", true},
      {u"\U0001F600x", "\U0001F600x", true},
      {lone1 + u"x", "\xEF\xBF\xBDx", false},               // high surrogate alone
      {lone2, "\xEF\xBF\xBD", false},                       // low surrogate alone
      {lone2 + lone1, "\xEF\xBF\xBD\xEF\xBF\xBD", false},   // in the wrong order
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
    if (c.roundTrip) {
      EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
    }
  }
  // AppendUtf16AsUtf8 keeps what the target string already holds and adds the converted text after
  // it.
  std::string appended = "[";
  AppendUtf16AsUtf8(appended, u"Č");
  EXPECT_EQ(appended, "[Č");
}

// Each invalid byte gets its own U+FFFD, even inside a bad sequence: the overlong C0 AF gives two,
// and the encoded surrogate ED A0 80 gives three.
TEST(Utf8ToUtf16, ReplacesEachInvalidByteOnItsOwn) {
  const struct {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"a\xFF" "b", u"a\uFFFDb"},
      {"\xC4", u"\uFFFD"},                       // truncated sequence
      {"\xC0\xAF", u"\uFFFD\uFFFD"},             // overlong form
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},   // an encoded surrogate
      {"\xE2\x82", u"\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.in), c.out);
}

}  // namespace
}  // namespace varlo::codec
