/*
 * Checks the date-time pattern two ways: a fixed table of texts with the verdict
 * isoDateRegex.matches must give, and 20000 randomly mutated dates whose verdict must equal that
 * of std::regex compiled from IsoDatePattern::kPattern. The pattern is purely lexical. It accepts
 * impossible calendar values such as 99:99. It rejects any text not shaped exactly as a date, an
 * uppercase T, a time, an optional one-to-three-digit fraction, then Z or a ±HH:MM offset.
 */
#include "codec/iso_date.hpp"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>

namespace varlo::codec {
namespace {

struct MatchCase {
  std::string text;
  bool matches;
};

TEST(IsoDatePatternTest, Examples) {
  const MatchCase cases[] = {
      {"2024-03-01T10:00:00Z", true},
      {"2024-03-01T10:00:00.5Z", true},
      {"2024-03-01T10:00:00.500+01:00", true},
      {"2024-03-01T10:00:00.123-11:30", true},
      {"2024-02-30T10:00:00Z", true},   // the pattern knows no calendar
      {"9999-99-99T99:99:99+99:99", true},
      {"2024-03-01T10:00:00.1234Z", false},
      {"2024-03-01T10:00:00.Z", false},
      {"2024-03-01 10:00:00Z", false},
      {"2024-03-01t10:00:00Z", false},
      {"2024-03-01T10:00:00z", false},
      {"2024-03-01T10:00:00", false},
      {"2024-03-01T10:00:00+0100", false},
      {"2024-03-01T10:00:00+01:00Z", false},
      {"2024-03-01T10:00:00Z\n", false},  // the anchors bind to the text, not a line
      {"\n2024-03-01T10:00:00Z", false},
      {" 2024-03-01T10:00:00Z", false},
      {"x2024-03-01T10:00:00Z", false},
      {"2024-03-01T10:00:00,5Z", false},
      {"2024-03-01", false},
      {"", false},
      {"２024-03-01T10:00:00Z", false},  // a full-width digit is not \d
  };
  for (const auto& c : cases) EXPECT_EQ(isoDateRegex.matches(c.text), c.matches) << c.text;
}

// Texts near the language: valid dates with characters replaced, inserted
// or removed, drawn from the characters that matter to the pattern.
std::string mutated(std::mt19937& random) {
  static const std::string seeds[] = {"2024-03-01T10:00:00Z", "2024-03-01T10:00:00.5+01:00",
                                      "2024-03-01T10:00:00.12-11:30", "2024-03-01T10:00:00.123Z"};
  static const std::string alphabet = "0123456789-T:.Z+-zt \n9x";
  // Roughly a quarter of the draws (edits == 0) return a seed unchanged, and every seed matches,
  // which keeps the matching side of the comparison populated.
  std::string text = seeds[random() % std::size(seeds)];
  const int edits = static_cast<int>(random() % 4);
  for (int e = 0; e < edits; ++e) {
    // Positions run from 0 to text.size() inclusive, so an insertion may append, while a
    // replacement or erasure drawn at the end position does nothing.
    const std::size_t at = text.empty() ? 0 : random() % (text.size() + 1);
    const char c = alphabet[random() % alphabet.size()];
    switch (random() % 3) {
      case 0:
        if (at < text.size()) text[at] = c;
        break;
      case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c); break;
      default:
        if (at < text.size()) text.erase(at, 1);
        break;
    }
  }
  return text;
}

TEST(IsoDatePatternTest, AgreesWithRegularExpressionEngine) {
  // regex_search accepts a match anywhere in the text, so it agrees with matches only because the
  // pattern's own anchors tie it to the whole text; ECMAScript's $ without multiline mode also
  // refuses a trailing newline.
  const std::regex pattern(std::string(IsoDatePattern::kPattern), std::regex::ECMAScript);
  // The fixed seed gives every run the same 20000 texts, so a disagreement reproduces.
  std::mt19937 random(7);
  int matched = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string text = mutated(random);
    const bool expected = std::regex_search(text, pattern);
    ASSERT_EQ(isoDateRegex.matches(text), expected) << "text: \"" << text << "\"";
    matched += expected ? 1 : 0;
  }
  // Both outcomes were exercised.
  EXPECT_GT(matched, 1000);
  EXPECT_LT(matched, 19000);
}

}  // namespace
}  // namespace varlo::codec
