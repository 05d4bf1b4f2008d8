/*
 * Exercises the JSON output layer: AppendJsonString's escaping and UTF-8 repair,
 * AppendJsonNumber's shortest round-trip number form, and JsonWriter's compact and indented
 * layout. Strings escape <, > and & as hexadecimal code-point escapes. Control bytes below 0x20
 * and the line and paragraph separators are escaped too, while 0x7F and valid multi-byte
 * characters pass through. Each byte of an invalid UTF-8 sequence becomes its own
 * replacement-character escape. Numbers are checked against fixed cases, a bit-exact strtod round
 * trip and an external Python formatter. NaN, infinities and times without a text form return an
 * error and leave the output as it was.
 */
#include "codec/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <vector>
#include <string>

#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace varlo::codec {
namespace {

// Returns the quoted form of text on its own, so cases compare against the whole output.
std::string jsonText(std::string_view text) {
  std::string out;
  AppendJsonString(out, text);
  return out;
}

struct StringCase {
  std::string input;
  std::string json;
};

TEST(JsonStringTest, EscapesAndReplacements) {
  const StringCase cases[] = {
      {"plain text", R"("plain text")"},
      {"<a href=\"x\">&amp;</a>", R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")"},
      {"back\\slash", R"("back\\slash")"},
      {"line\nfeed\rreturn\ttab", R"("line\nfeed\rreturn\ttab")"},
      {"\b\f", R"("\b\f")"},
      {std::string("nul\0byte", 8), R"("nul\u0000byte")"},
      {"\x01\x1f\x7f", "\"\\u0001\\u001f\x7f\""},
      {"Košice čučoriedka", "\"Košice čučoriedka\""},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},                       // four-byte character kept
      {"a\xE2\x80\xA8" "b\xE2\x80\xA9" "c", R"("a\u2028b\u2029c")"},      // line and paragraph separators
      {"\xE2\x80\xA7", "\"\xE2\x80\xA7\""},                               // the neighbour U+2027 stays
      {"x\xFFy", R"("x\ufffdy")"},                                        // a byte that never starts UTF-8
      {"\xE2\x82", R"("\ufffd\ufffd")"},                                  // truncated sequence: byte by byte
      {"\xE2\x82" "A", R"("\ufffd\ufffdA")"},
      {"\xC0\xAF", R"("\ufffd\ufffd")"},                                  // overlong form of "/"
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},                        // encoded surrogate
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},              // above U+10FFFF
      {"\x80", R"("\ufffd")"},                                            // lone continuation byte
      {"", R"("")"},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonText(c.input), c.json) << "input: " << c.input;
}

TEST(JsonStringTest, LongTextsTakeTheSameForm) {
  // Long texts are measured before they are written; the result must not
  // differ from the short form of their pieces.
  const std::string piece = "a<\"\xC5\xA1\n\xFF\xE2\x80\xA8\x01z";
  // The piece's own JSON minus its surrounding quotes is the expected body of each copy. The piece
  // begins and ends with ASCII, so no UTF-8 sequence can straddle the seam between copies and
  // change how the joined text is repaired.
  const std::string pieceJson = jsonText(piece);
  const std::string inner = pieceJson.substr(1, pieceJson.size() - 2);
  std::string text, expected = "\"";
  for (int i = 0; i < 2000; ++i) text += piece, expected += inner;
  expected += '"';
  // Guarantees the joined text really is long, over 4096 bytes, so the measured path is what gets
  // compared.
  ASSERT_GT(text.size(), 4096u);
  EXPECT_EQ(jsonText(text), expected);

  std::string out;
  // With indent 2 each member sits on its own line two spaces in, with ": " between key and value;
  // keys get the same escaping as strings, long or short.
  JsonWriter w(out, 2);
  w.BeginObject();
  w.Key(text);
  w.String(text);
  w.Key("k");
  w.String(text);
  w.EndObject();
  EXPECT_EQ(out, "{\n  " + expected + ": " + expected + ",\n  \"k\": " + expected + "\n}");
}

TEST(JsonStringTest, AppendsToExistingText) {
  std::string out = "prefix:";
  AppendJsonString(out, "<x>");
  EXPECT_EQ(out, R"(prefix:"\u003cx\u003e")");
}

struct NumberCase {
  double value;
  std::string json;
};

TEST(JsonNumberTest, ShortestFormWithExponentOutsidePlainRange) {
  // Plain decimal is used from 1e-6 up to below 1e21, exponent form elsewhere, with a signed
  // exponent: 1e-6 is 0.000001 but 1e-7 is 1e-7, and 1e20 is 21 digits while 1e21 is 1e+21. Digits
  // are the shortest that read back, padded with zeros in plain form, as in 123456789012345680000.
  // -0.0 keeps its sign, and 9007199254740993.0 is not a double: the literal rounds to 2^53, which
  // is what prints.
  const NumberCase cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1.0, "1"},
      {-3.0, "-3"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {123456789.125, "123456789.125"},
      {1e-6, "0.000001"},
      {-1e-6, "-0.000001"},
      {1e-7, "1e-7"},
      {-1.5e-7, "-1.5e-7"},
      {1.2345e-10, "1.2345e-10"},
      {1e20, "100000000000000000000"},
      {123456789012345678901.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {9007199254740993.0, "9007199254740992"},
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(AppendJsonNumber(out, c.value).has_value());
    EXPECT_EQ(out, c.json) << "value " << c.value;
  }
}

TEST(JsonNumberTest, ReadsBackExactly) {
  std::mt19937_64 random(20240301);
  std::uniform_int_distribution<std::uint64_t> bits;
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t b = bits(random);
    double value;
    // memcpy reinterprets 64 random bits as a double, reaching subnormals and both zeros;
    // non-finite patterns are skipped since they have no JSON form.
    std::memcpy(&value, &b, sizeof value);
    if (!std::isfinite(value)) continue;
    std::string out;
    ASSERT_TRUE(AppendJsonNumber(out, value).has_value());
    const double back = std::strtod(out.c_str(), nullptr);
    // Comparing bytes rather than values makes -0 differ from 0, so the sign of zero must survive
    // the round trip.
    ASSERT_EQ(std::memcmp(&back, &value, sizeof value), 0) << out;
    const double magnitude = std::fabs(value);
    const bool exponent = out.find('e') != std::string::npos;
    // Zero is plain; any other value takes an exponent exactly when its magnitude lies outside
    // [1e-6, 1e21).
    EXPECT_EQ(exponent, magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) << out;
    // Exponents carry no leading zero: e-7, never e-07.
    EXPECT_EQ(out.find("e-0"), std::string::npos) << out;
  }
}

// Doubles of every kind: random bit patterns, and random digits times powers
// of ten, which give round decimals and long runs of zeros.
std::vector<double> sampleDoubles(std::size_t count) {
  std::mt19937_64 random(99);
  std::vector<double> values;
  while (values.size() < count) {
    double value;
    // Even slots take raw bit patterns and odd slots decimal-built values. A rejected non-finite
    // pattern leaves the size unchanged, so the next try is raw again and the alternation holds.
    if (values.size() % 2 == 0) {
      const std::uint64_t b = random();
      std::memcpy(&value, &b, sizeof value);
    } else {
      // Up to 17 random digits scaled by 10^0 down to 10^-16, then by 10^-30 up to 10^29, with a
      // random sign. This gives round decimals, long zero runs and values on both sides of the
      // plain-form limits.
      const auto digits = static_cast<double>(random() % 100000000000000000ULL) / std::pow(10.0, random() % 17);
      value = digits * std::pow(10.0, static_cast<int>(random() % 60) - 30);
      if (random() % 2) value = -value;
    }
    if (std::isfinite(value)) values.push_back(value);
  }
  return values;
}

TEST(JsonNumberTest, AgreesWithIndependentFormatter) {
  const std::vector<double> values = sampleDoubles(4000);
  testing::TempDir dir;
  std::string input;
  for (const double v : values) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    char hex[17];
    // Each value reaches the reference script as its exact 16-hex-digit bit pattern, one per line,
    // so no decimal conversion happens before the script reads it.
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(b));
    input += hex;
    input += '\n';
  }
  testing::WriteFile(dir / "numbers", input);
  // stderr is merged into the captured output so a failing script's message shows in the
  // assertion.
  const auto result = testing::RunCommand("python3 " + testing::ShellQuote(VARLO_REFERENCE_NUMBER_FORM) + " " +
                                          testing::ShellQuote((dir / "numbers").string()) + " 2>&1");
  ASSERT_EQ(result.exitCode, 0) << result.output;
  std::istringstream lines(result.output);
  int plain = 0;
  for (const double v : values) {
    std::string expected;
    // Reference results are read as whitespace-separated tokens in input order; running out fails
    // rather than comparing against an empty string.
    ASSERT_TRUE(static_cast<bool>(lines >> expected)) << "reference output ended early";
    std::string out;
    ASSERT_TRUE(AppendJsonNumber(out, v).has_value());
    ASSERT_EQ(out, expected) << "bits of " << v;
    plain += out.find('e') == std::string::npos ? 1 : 0;
  }
  EXPECT_GT(plain, 500);  // both forms were exercised
  EXPECT_LT(plain, 3500);
}

TEST(JsonNumberTest, NonFiniteIsAnErrorAndWritesNothing) {
  const double values[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()};
  const char* words[] = {"NaN", "+Inf", "-Inf"};
  for (int i = 0; i < 3; ++i) {
    std::string out;
    JsonWriter w(out);
    w.BeginArray();
    // Number fails before writing anything: out stays at the "[" from BeginArray, and the message
    // names the value as NaN, +Inf or -Inf.
    const auto st = w.Number(values[i]);
    ASSERT_FALSE(st.has_value());
    EXPECT_NE(st.error().message.find(words[i]), std::string::npos) << st.error().message;
    EXPECT_EQ(out, "[");
  }
}

TEST(JsonWriterTest, CompactStructure) {
  std::string out;
  // Without an indent argument, no whitespace is written between tokens.
  JsonWriter w(out);
  w.BeginObject();
  w.Key("a<b");
  w.BeginArray();
  // Both integer extremes must print exactly, which a detour through double could not do.
  w.Integer(std::numeric_limits<std::int64_t>::min());
  w.Unsigned(std::numeric_limits<std::uint64_t>::max());
  w.Bool(true);
  w.Null();
  w.BeginObject();
  w.EndObject();
  w.BeginArray();
  w.EndArray();
  w.EndArray();
  w.Key("t");
  // Time holds UTC seconds plus an offset. 1709283600 with offset 3600 prints as 10:00 at +01:00,
  // and 500000000 nanoseconds print as .5.
  ASSERT_TRUE(w.Timestamp(Time{1709283600, 500000000, 3600}).has_value());
  w.EndObject();
  EXPECT_EQ(out,
            R"({"a\u003cb":[-9223372036854775808,18446744073709551615,true,null,{},[]],)"
            R"("t":"2024-03-01T10:00:00.5+01:00"})");
}

TEST(JsonWriterTest, IndentedStructure) {
  std::string out;
  // Each nesting level adds two spaces, and an empty array stays [] on one line.
  JsonWriter w(out, 2);
  w.BeginObject();
  w.Key("list");
  w.BeginArray();
  w.String("x");
  w.BeginObject();
  w.Key("k");
  w.Integer(1);
  w.EndObject();
  w.EndArray();
  w.Key("empty");
  w.BeginArray();
  w.EndArray();
  w.EndObject();
  EXPECT_EQ(out, "{\n  \"list\": [\n    \"x\",\n    {\n      \"k\": 1\n    }\n  ],\n  \"empty\": []\n}");
}

TEST(JsonWriterTest, TimestampWithoutTextFormIsAnError) {
  std::string out;
  JsonWriter w(out);
  w.BeginArray();
  // 10000-01-01T00:00:00Z
  const auto st = w.Timestamp(Time{253402300800, 0, 0});
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().message.find("year outside of range"), std::string::npos);
  EXPECT_EQ(out, "[");
}

}  // namespace
}  // namespace varlo::codec
