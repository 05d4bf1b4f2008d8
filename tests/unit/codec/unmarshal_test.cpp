/*
 * Checks UnmarshalJSON, which decodes a JSON array, or null, into a List and turns date texts and
 * one-member "__date__" objects into points in time. Most expectations are the JSON that the
 * decoded list marshals back to, so each case states a canonical form. Other tests pin numbers to
 * doubles, and failures to leaving the target untouched with a message that names the problem.
 * They also cover invalid UTF-8, escapes, the nesting limit and convertMarkersToTimes on its own.
 */
#include "codec/unmarshal.hpp"

#include <gtest/gtest.h>

#include <string>

#include "codec/marshal.hpp"
#include "codec/value_reader.hpp"

namespace varlo::codec {
namespace {

// Decodes and writes the result back as compact JSON, so that expectations
// read like the peer's bytes. Decoded numbers are doubles, so whole numbers
// come back without a fraction.
std::string decoded(const std::string& json) {
  // The sentinel would show up in the output if a successful decode kept or appended to the old
  // contents, so every case also proves that the list is replaced.
  List list{Value("sentinel")};
  const auto st = UnmarshalJSON(json, list);
  if (!st) return "error: " + st.error().message;
  return MarshalJSON(Value(list)).value();
}

struct DecodeCase {
  std::string input;
  std::string output;
};

TEST(UnmarshalTest, DateTextAndMarkersArriveInCanonicalForm) {
  // A plain text with four fraction digits stays text, while markers take six or ten. Canonical
  // forms drop trailing fraction zeros (.500 becomes .5, .000 vanishes), write a zero offset of
  // either sign as Z, and cut ten fraction digits to nine.
  const DecodeCase cases[] = {
      {R"(["2024-03-01T10:00:00.500+01:00"])", R"(["2024-03-01T10:00:00.5+01:00"])"},
      {R"(["2024-03-01T10:00:00.000Z"])", R"(["2024-03-01T10:00:00Z"])"},
      {R"(["2024-03-01T10:00:00+00:00"])", R"(["2024-03-01T10:00:00Z"])"},
      {R"(["2024-03-01T10:00:00-00:00"])", R"(["2024-03-01T10:00:00Z"])"},
      {R"(["2024-03-01T10:00:00.120-05:30"])", R"(["2024-03-01T10:00:00.12-05:30"])"},
      {R"([{"__date__":"2024-03-01T10:00:00.123456Z"}])", R"(["2024-03-01T10:00:00.123456Z"])"},
      {R"([{"__date__":"2024-03-01T10:00:00+01:00"}])", R"(["2024-03-01T10:00:00+01:00"])"},
      {R"([{"__date__":"2024-03-01T10:00:00.1234567891Z"}])", R"(["2024-03-01T10:00:00.123456789Z"])"},
      {R"([{"__date__":"2024-03-01T10:00:00.000000Z"}])", R"(["2024-03-01T10:00:00Z"])"},
      // Not dates: no calendar day, four fraction digits, a blank instead of T.
      {R"(["2024-02-30T10:00:00Z"])", R"(["2024-02-30T10:00:00Z"])"},
      {R"(["2024-03-01T10:00:00.1234Z"])", R"(["2024-03-01T10:00:00.1234Z"])"},
      {R"(["2024-03-01 10:00:00Z"])", R"(["2024-03-01 10:00:00Z"])"},
      {R"(["2024-03-01T10:00:00Z\n"])", R"(["2024-03-01T10:00:00Z\n"])"},
      {R"(["2024-03-01T10:00:00+24:00"])", R"(["2024-03-01T10:00:00+24:00"])"},
      // Objects that are not markers stay objects; their texts are walked.
      {R"([{"__date__":"2024-03-01T10:00:00.500Z","x":1}])", R"([{"__date__":"2024-03-01T10:00:00.5Z","x":1}])"},
      {R"([{"__date__":5}])", R"([{"__date__":5}])"},
      {R"([{"__date__":"2024-02-30T10:00:00Z"}])", R"([{"__date__":"2024-02-30T10:00:00Z"}])"},
      {R"([{"__date__":"2024-03-01 10:00:00Z"}])", R"([{"__date__":"2024-03-01 10:00:00Z"}])"},
      {R"([{"__date__":null}])", R"([{"__date__":null}])"},
      {R"([{"__DATE__":"2024-03-01T10:00:00.500Z"}])", R"([{"__DATE__":"2024-03-01T10:00:00.5Z"}])"},
      // Duplicate keys: the last wins, and a one-member result is a marker.
      {R"([{"__date__":"x","__date__":"2024-03-01T10:00:00.10Z"}])", R"(["2024-03-01T10:00:00.1Z"])"},
      // Any depth.
      {R"([[{"a":{"b":["2024-03-01T10:00:00.000Z",{"__date__":"2024-03-01T10:00:00.5+02:00"}]}}]])",
       R"([[{"a":{"b":["2024-03-01T10:00:00Z","2024-03-01T10:00:00.5+02:00"]}}]])"},
      // Keys are not dates.
      {R"([{"2024-03-01T10:00:00.000Z":1}])", R"([{"2024-03-01T10:00:00.000Z":1}])"},
  };
  // In the "__DATE__" case the key differs in case, so the object stays an object, yet its value
  // is still shortened as a plain date text.
  for (const auto& c : cases) EXPECT_EQ(decoded(c.input), c.output) << c.input;
}

TEST(UnmarshalTest, NumbersAreDoubles) {
  List list;
  // 9007199254740993 is 2^53 + 1, which rounds to 2^53. 18446744073709551616 is 2^64, past any
  // 64-bit integer, and -9223372036854775808 is -2^63; both still decode.
  ASSERT_TRUE(UnmarshalJSON("[1, -0.5, 9007199254740993, 18446744073709551616, 1e300, -9223372036854775808]", list));
  ASSERT_EQ(list.size(), 6u);
  for (const Value& v : list) EXPECT_TRUE(v.isDouble());
  EXPECT_EQ(list[0].asDouble(), 1.0);
  EXPECT_EQ(list[1].asDouble(), -0.5);
  EXPECT_EQ(list[2].asDouble(), 9007199254740992.0);  // above 2^53 precision is lost
  EXPECT_EQ(list[3].asDouble(), 18446744073709551616.0);
  EXPECT_EQ(list[4].asDouble(), 1e300);
  EXPECT_EQ(list[5].asDouble(), -9223372036854775808.0);
}

TEST(UnmarshalTest, NullFillsAnEmptyList) {
  // A bare null and one padded with whitespace both clear a list that held two values; so does an
  // empty array.
  for (const char* input : {"null", "  null\n"}) {
    List list{Value(1), Value(2)};
    ASSERT_TRUE(UnmarshalJSON(input, list)) << input;
    EXPECT_TRUE(list.empty());
  }
  List list{Value(1)};
  ASSERT_TRUE(UnmarshalJSON("[]", list));
  EXPECT_TRUE(list.empty());
}

TEST(UnmarshalTest, FailuresLeaveTheTargetAlone) {
  // Top-level values other than arrays, a marker object and a date text among them, fail alongside
  // malformed text: trailing commas or text, a leading zero, an out-of-range 1e400, single quotes,
  // NaN, a raw tab, a byte-order mark and a lone surrogate escape.
  const char* inputs[] = {
      "",
      "   ",
      R"({"a":1})",
      R"({"__date__":"2024-03-01T10:00:00Z"})",
      R"("text")",
      R"("2024-03-01T10:00:00Z")",
      "1",
      "true",
      "[1,]",
      "[1] x",
      "[1][2]",
      "[",
      "[01]",
      "[1e400]",
      "['x']",
      "[NaN]",
      "[\"a\tb\"]",
      "\xEF\xBB\xBF[1]",
      "[\"\\ud800\"]",
  };
  for (const char* input : inputs) {
    List list{Value("kept")};
    const auto st = UnmarshalJSON(input, list);
    EXPECT_FALSE(st.has_value()) << input;
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], Value("kept"));
  }
}

// Parse errors are matched by prefix only, while a well-formed value of the wrong kind gets an
// exact message that names that kind.
TEST(UnmarshalTest, ErrorMessagesNameTheProblem) {
  List list;
  auto st = UnmarshalJSON("", list);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().message.starts_with("json: parse error")) << st.error().message;
  st = UnmarshalJSON(R"({"a":1})", list);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message, "json: cannot unmarshal object into a list");
  st = UnmarshalJSON(R"("x")", list);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message, "json: cannot unmarshal string into a list");
}

// The stray FF gives one U+FFFD (EF BF BD) and the truncated E2 82 gives two, one per byte rather
// than one for the cut sequence.
TEST(UnmarshalTest, InvalidUtf8InTextBecomesReplacementPerByte) {
  List list;
  ASSERT_TRUE(UnmarshalJSON("[\"a\xFF" "b\xE2\x82\"]", list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].asString(), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(UnmarshalTest, EscapesAreDecoded) {
  List list;
  ASSERT_TRUE(UnmarshalJSON(R"(["\u003c\u00e9\ud83d\ude00\n\/"])", list));
  EXPECT_EQ(list[0].asString(), "<\xC3\xA9\xF0\x9F\x98\x80\n/");
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(UnmarshalTest, NestingIsLimited) {
  List list;
  // Exactly kMaxJsonDepth opening brackets decode, giving a list whose one element holds the rest;
  // one more bracket fails with the depth message.
  EXPECT_TRUE(UnmarshalJSON(nested(kMaxJsonDepth), list).has_value());
  EXPECT_EQ(list.size(), 1u);
  const auto st = UnmarshalJSON(nested(kMaxJsonDepth + 1), list);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message, "json: exceeded max depth");
}

TEST(ConvertMarkersToTimesTest, MakesPointsInTime) {
  // The marker 10:00:00.5 at +01:00 is 09:00:00.5 UTC, hence 1709283600 seconds, 500000000
  // nanoseconds and a 3600-second offset. The plain Z text is an hour later, at 1709287200 with
  // offset 0, and the impossible 30 February inside an object stays a string.
  auto parsed = ReadValue(R"([{"__date__":"2024-03-01T10:00:00.5+01:00"},"2024-03-01T10:00:00Z",{"k":"2024-02-30T10:00:00Z"}])");
  ASSERT_TRUE(parsed.has_value());
  const Value walked = convertMarkersToTimes(*parsed);
  const List& l = walked.asList();
  ASSERT_TRUE(l[0].isTime());
  EXPECT_EQ(l[0].asTime(), (Time{1709283600, 500000000, 3600}));
  ASSERT_TRUE(l[1].isTime());
  EXPECT_EQ(l[1].asTime(), (Time{1709287200, 0, 0}));
  EXPECT_EQ(l[2].asObject().at("k"), Value("2024-02-30T10:00:00Z"));
}

}  // namespace
}  // namespace varlo::codec
