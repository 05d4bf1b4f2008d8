/*
 * Checks MarshalJSON on generic Value trees. Every Time at any depth of lists and objects becomes
 * an object {"__date__": text} holding the whole-second form, with the fraction dropped and not
 * rounded, while strings shaped like dates stay text. Records such as RpcResponse are not walked,
 * so their times keep the full fractional text. A randomized check requires MarshalJSON to give
 * the same bytes as convertDatesToMarkers followed by WriteValue, and a failing MarshalJSONTo must
 * leave its buffer as it was.
 */
#include "codec/marshal.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "codec/rpc_response.hpp"
#include "codec/value_json.hpp"

namespace varlo::codec {
namespace {

// 2024-03-01T10:00:00.750+01:00
const Time kTime{1709283600, 750000000, 3600};

TEST(MarshalTest, TimeAtGenericLevelBecomesWholeSecondMarker) {
  EXPECT_EQ(MarshalJSON(Value(kTime)).value(), R"({"__date__":"2024-03-01T10:00:00+01:00"})");
  // 999999999 nanoseconds are cut, not rounded: the second stays 09:00:00, and offset 0 prints as
  // Z.
  EXPECT_EQ(MarshalJSON(Value(Time{1709283600, 999999999, 0})).value(), R"({"__date__":"2024-03-01T09:00:00Z"})");
}

TEST(MarshalTest, MarkersAtAnyDepthOfListsAndObjects) {
  const Value v(List{Value(1), Value(Object{{"when", Value(kTime)}, {"deep", Value(List{Value(List{Value(kTime)})})}}),
                     Value("2024-03-01T10:00:00.750+01:00")});
  EXPECT_EQ(MarshalJSON(v).value(),
            R"([1,{"deep":[[{"__date__":"2024-03-01T10:00:00+01:00"}]],"when":{"__date__":"2024-03-01T10:00:00+01:00"}},)"
            R"("2024-03-01T10:00:00.750+01:00"])");
}

TEST(MarshalTest, RecordsAreNotWalked) {
  // The same point in time inside a record keeps its fraction and is text.
  EXPECT_EQ(MarshalJSON(RpcResponse::Success(Value(List{Value(kTime)}))).value(),
            R"({"status":"ok","result":["2024-03-01T10:00:00.75+01:00"]})");
}

TEST(MarshalTest, ConvertDatesToMarkersBuildsANewTree) {
  const Value original(Object{{"t", Value(kTime)}, {"n", Value(2.5)}});
  const Value walked = convertDatesToMarkers(original);
  // The original still holds a Time after the walk, so convertDatesToMarkers leaves its argument
  // untouched and returns a separate tree.
  EXPECT_TRUE(original.asObject().at("t").isTime());
  ASSERT_TRUE(walked.asObject().at("t").isObject());
  EXPECT_EQ(walked.asObject().at("t").asObject().at("__date__").asString(), "2024-03-01T10:00:00+01:00");
  EXPECT_EQ(walked.asObject().at("n"), Value(2.5));
}

TEST(MarshalTest, ObjectKeysInAscendingByteOrder) {
  Object o;
  for (const char* key : {"b", "a", "\xC3\xA9", "z", "A", "_", "aa", "", "~"}) o.emplace(key, Value(1));
  // Keys sort by unsigned byte value: the empty key first, uppercase before "_" before lowercase,
  // and "~" (0x7E) before the two-byte key whose lead byte 0xC3 is larger.
  EXPECT_EQ(MarshalJSON(Value(o)).value(), "{\"\":1,\"A\":1,\"_\":1,\"a\":1,\"aa\":1,\"b\":1,\"z\":1,\"~\":1,\"\xC3\xA9\":1}");
}

TEST(MarshalTest, ScalarsAndEscapes) {
  // 9007199254740993 is 2^53 + 1 and has no exact double; as an int64 Value it prints exactly.
  EXPECT_EQ(MarshalJSON(Value(std::int64_t{9007199254740993})).value(), "9007199254740993");
  EXPECT_EQ(MarshalJSON(Value(3.0)).value(), "3");
  EXPECT_EQ(MarshalJSON(Value(1e21)).value(), "1e+21");
  EXPECT_EQ(MarshalJSON(Value("<tag> & \xE2\x80\xA8")).value(), R"("\u003ctag\u003e \u0026 \u2028")");
  EXPECT_EQ(MarshalJSON(Value()).value(), "null");
  EXPECT_EQ(MarshalJSON(Value(false)).value(), "false");
}

// Random generic trees with points in time at every level.
Value randomValue(std::mt19937& random, int depth) {
  // Past depth 3 only cases 0 to 5, scalars and Time, can be drawn, which ends the recursion.
  switch (random() % (depth > 3 ? 6 : 8)) {
    case 0: return Value(nullptr);
    case 1: return Value(random() % 2 == 0);
    // Multiples of 1/8 are exact in binary, so no rounding enters the number form.
    case 2: return Value(static_cast<double>(random() % 100000) / 8);
    case 3: return Value(static_cast<std::int64_t>(random()) - 2000000000);
    case 4: return Value(std::string(random() % 4, static_cast<char>('a' + random() % 26)));
    case 5:
      // Seconds from about -1e8 to 3.9e9, any nanosecond count, and offsets 0, 1800 or 3600.
      return Value(Time{static_cast<std::int64_t>(random() % 4000000000U) - 100000000,
                        static_cast<std::uint32_t>(random() % 1000000000), static_cast<std::int32_t>(random() % 3) * 1800});
    case 6: {
      List list;
      for (int i = static_cast<int>(random() % 4); i > 0; --i) list.push_back(randomValue(random, depth + 1));
      return Value(std::move(list));
    }
    default: {
      Object object;
      for (int i = static_cast<int>(random() % 4); i > 0; --i) {
        // Keys come from five letters and insert_or_assign replaces on repeats, so an object can
        // end with fewer entries than were drawn.
        object.insert_or_assign(std::string(1, static_cast<char>('a' + random() % 5)), randomValue(random, depth + 1));
      }
      return Value(std::move(object));
    }
  }
}

TEST(MarshalTest, SameBytesAsWritingTheMarkerTree) {
  std::mt19937 random(11);
  int withMarker = 0;
  for (int i = 0; i < 3000; ++i) {
    const Value v = randomValue(random, 0);
    std::string expected;
    JsonWriter w(expected);
    ASSERT_TRUE(WriteValue(w, convertDatesToMarkers(v)).has_value());
    const auto json = MarshalJSON(v);
    ASSERT_TRUE(json.has_value());
    ASSERT_EQ(*json, expected);
    withMarker += json->find("__date__") != std::string::npos ? 1 : 0;
  }
  // At least 300 of the 3000 trees must contain a marker, so the date walk is really exercised.
  EXPECT_GT(withMarker, 300);
}

TEST(MarshalTest, MarshalToAppendsAndLeavesBufferAloneOnFailure) {
  std::string buffer = "head:";
  ASSERT_TRUE(MarshalJSONTo(buffer, Value(List{Value(1), Value(kTime)})).has_value());
  EXPECT_EQ(buffer, R"(head:[1,{"__date__":"2024-03-01T10:00:00+01:00"}])");
  // The NaN comes after 1 has been handled, yet no part of the list reaches the buffer.
  EXPECT_FALSE(MarshalJSONTo(buffer, Value(List{Value(1), Value(std::nan(""))})).has_value());
  EXPECT_EQ(buffer, R"(head:[1,{"__date__":"2024-03-01T10:00:00+01:00"}])");
  // Inside a record the time needs its full text form, which has no year 10000, so this fails too
  // and the buffer stays as before.
  EXPECT_FALSE(MarshalJSONTo(buffer, RpcResponse::Success(Value(Time{253402300800, 0, 0}))).has_value());
  EXPECT_EQ(buffer, R"(head:[1,{"__date__":"2024-03-01T10:00:00+01:00"}])");
}

TEST(MarshalTest, NonFiniteNumberFails) {
  auto json = MarshalJSON(Value(List{Value("ok"), Value(Object{{"x", Value(std::nan(""))}})}));
  ASSERT_FALSE(json.has_value());
  // The whole message is compared, so it carries no path to the nested element that failed.
  EXPECT_EQ(json.error().message, "json: unsupported value: NaN");
}

}  // namespace
}  // namespace varlo::codec
