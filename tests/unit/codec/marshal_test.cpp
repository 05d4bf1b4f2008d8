#include "codec/marshal.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "codec/rpc_response.hpp"

namespace varlo::codec {
namespace {

// 2024-03-01T10:00:00.750+01:00
const Time kTime{1709283600, 750000000, 3600};

TEST(MarshalTest, TimeAtGenericLevelBecomesWholeSecondMarker) {
  EXPECT_EQ(MarshalJSON(Value(kTime)).value(), R"({"__date__":"2024-03-01T10:00:00+01:00"})");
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
  EXPECT_TRUE(original.asObject().at("t").isTime());
  ASSERT_TRUE(walked.asObject().at("t").isObject());
  EXPECT_EQ(walked.asObject().at("t").asObject().at("__date__").asString(), "2024-03-01T10:00:00+01:00");
  EXPECT_EQ(walked.asObject().at("n"), Value(2.5));
}

TEST(MarshalTest, ObjectKeysInAscendingByteOrder) {
  Object o;
  for (const char* key : {"b", "a", "\xC3\xA9", "z", "A", "_", "aa", "", "~"}) o.emplace(key, Value(1));
  EXPECT_EQ(MarshalJSON(Value(o)).value(), "{\"\":1,\"A\":1,\"_\":1,\"a\":1,\"aa\":1,\"b\":1,\"z\":1,\"~\":1,\"\xC3\xA9\":1}");
}

TEST(MarshalTest, ScalarsAndEscapes) {
  EXPECT_EQ(MarshalJSON(Value(std::int64_t{9007199254740993})).value(), "9007199254740993");
  EXPECT_EQ(MarshalJSON(Value(3.0)).value(), "3");
  EXPECT_EQ(MarshalJSON(Value(1e21)).value(), "1e+21");
  EXPECT_EQ(MarshalJSON(Value("<tag> & \xE2\x80\xA8")).value(), R"("\u003ctag\u003e \u0026 \u2028")");
  EXPECT_EQ(MarshalJSON(Value()).value(), "null");
  EXPECT_EQ(MarshalJSON(Value(false)).value(), "false");
}

TEST(MarshalTest, NonFiniteNumberFails) {
  auto json = MarshalJSON(Value(List{Value("ok"), Value(Object{{"x", Value(std::nan(""))}})}));
  ASSERT_FALSE(json.has_value());
  EXPECT_EQ(json.error().message, "json: unsupported value: NaN");
}

}  // namespace
}  // namespace varlo::codec
