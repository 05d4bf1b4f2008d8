/*
 * Checks record marshalling. A type lists its members in a JsonFields table of Field(name, member,
 * optional Omit) entries and is written as an object in table order. The table is found either as
 * a static member or as a free JsonFields(std::type_identity<T>) beside the type, and a WriteJson
 * member replaces the default form. Inside records a Time is written as full text with its
 * fraction rather than as a marker, even within a nested Value. One failing field fails the whole
 * record, and RpcResponse writes status before result.
 */
#include "codec/record.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "codec/marshal.hpp"
#include "codec/rpc_response.hpp"

namespace varlo::codec {
namespace {

struct Inner {
  std::string Name;
  std::int64_t Count = 0;
  // Field binds a JSON name to a member pointer; Fields keeps the entries in the order written,
  // which is the output order.
  static constexpr auto JsonFields() { return Fields(Field("name", &Inner::Name), Field("count", &Inner::Count)); }
};

struct Everything {
  std::string Text;
  bool Flag = false;
  int Small = 0;
  std::uint64_t Big = 0;
  double Ratio = 0;
  std::optional<std::string> Maybe;
  std::vector<Inner> Items;
  std::map<std::string, int> Counts;
  Value Any;
  Time When;
  Inner Nested;
  static constexpr auto JsonFields() {
    // Declared order differs from alphabetical order on purpose.
    return Fields(Field("text", &Everything::Text), Field("flag", &Everything::Flag), Field("small", &Everything::Small),
                  Field("big", &Everything::Big), Field("ratio", &Everything::Ratio), Field("maybe", &Everything::Maybe),
                  Field("items", &Everything::Items), Field("counts", &Everything::Counts),
                  Field("any", &Everything::Any), Field("when", &Everything::When),
                  Field("nested", &Everything::Nested));
  }
};

TEST(RecordTest, FieldsInDeclaredOrderWithTheirForms) {
  Everything e;
  e.Text = "a&b";
  e.Flag = true;
  e.Small = -7;
  e.Big = 18446744073709551615ULL;
  e.Ratio = 0.25;
  e.Items = {{"x", 1}, {"y", 2}};
  // std::map orders its keys, so counts prints a before z regardless of insertion order.
  e.Counts = {{"z", 1}, {"a", 2}};
  // This Time stays text with its fraction, because record output does not turn times into markers
  // even inside a generic Value; the object's keys are still written sorted.
  e.Any = Value(Object{{"b", Value(1)}, {"a", Value(List{Value(Time{1709283600, 500000000, 3600}), Value(nullptr)})}});
  e.When = Time{1709283600, 120000000, 0};
  e.Nested = {"n", 3};
  auto json = MarshalJSON(e);
  ASSERT_TRUE(json.has_value()) << json.error().message;
  // The unset optional writes null, and the 120000000 nanoseconds of When print as .12 on the Z
  // form.
  EXPECT_EQ(*json,
            R"({"text":"a\u0026b","flag":true,"small":-7,"big":18446744073709551615,"ratio":0.25,"maybe":null,)"
            R"("items":[{"name":"x","count":1},{"name":"y","count":2}],"counts":{"a":2,"z":1},)"
            R"("any":{"a":["2024-03-01T10:00:00.5+01:00",null],"b":1},"when":"2024-03-01T09:00:00.12Z",)"
            R"("nested":{"name":"n","count":3}})");
}

struct Sparse {
  std::string Name;
  bool On = false;
  std::int64_t N = 0;
  std::optional<std::string> Note;
  std::vector<int> List;
  Value Any;
  std::string Always;
  static constexpr auto JsonFields() {
    return Fields(Field("name", &Sparse::Name, Omit::WhenEmpty), Field("on", &Sparse::On, Omit::WhenEmpty),
                  Field("n", &Sparse::N, Omit::WhenEmpty), Field("note", &Sparse::Note, Omit::WhenEmpty),
                  Field("list", &Sparse::List, Omit::WhenEmpty), Field("any", &Sparse::Any, Omit::WhenEmpty),
                  Field("always", &Sparse::Always));
  }
};

TEST(RecordTest, OmitWhenEmpty) {
  // A default Sparse omits everything except always, the one field without Omit::WhenEmpty.
  EXPECT_EQ(MarshalJSON(Sparse{}).value(), R"({"always":""})");
  // An engaged optional holding "" and a Value holding false count as present, so both are
  // written, whereas a false bool field is dropped as empty.
  Sparse full{"x", true, 5, std::string(""), {1}, Value(false), "y"};
  EXPECT_EQ(MarshalJSON(full).value(), R"({"name":"x","on":true,"n":5,"note":"","list":[1],"any":false,"always":"y"})");
}

}  // namespace

namespace elsewhere {
// A record that knows nothing of JSON; its table lives beside it.
struct Plain {
  std::string A;
  std::vector<std::optional<double>> B;
};
// Lives in elsewhere, which std::type_identity<Plain> brings into argument-dependent lookup
// through its template argument.
constexpr auto JsonFields(std::type_identity<Plain>) {
  return Fields(Field("A", &Plain::A), Field("B", &Plain::B));
}

// A type with a form of its own.
struct Upper {
  std::string text;
  Status WriteJson(JsonWriter& w) const {
    std::string up = text;
    // The cast to unsigned char keeps std::toupper defined for bytes above 0x7F.
    for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    w.String(up);
    return Ok();
  }
};
struct Holder {
  Upper U;
  static constexpr auto JsonFields() { return Fields(Field("u", &Holder::U)); }
};
}  // namespace elsewhere

namespace {

TEST(RecordTest, FreeFieldTableAndOwnWriter) {
  EXPECT_EQ(MarshalJSON(elsewhere::Plain{"a", {1.5, std::nullopt}}).value(), R"({"A":"a","B":[1.5,null]})");
  // Holder's field goes through Upper::WriteJson, giving "ABC" instead of the stored text.
  EXPECT_EQ(MarshalJSON(elsewhere::Holder{{"abc"}}).value(), R"({"u":"ABC"})");
  // A vector of records becomes an array of objects, and an empty vector inside becomes [].
  EXPECT_EQ(MarshalJSON(std::vector<elsewhere::Plain>{{"x", {}}}).value(), R"([{"A":"x","B":[]}])");
}

TEST(RecordTest, FailingFieldFailsTheWholeRecord) {
  Everything e;
  // A NaN in one member makes the whole call fail, and the message names it.
  e.Ratio = std::nan("");
  auto json = MarshalJSON(e);
  ASSERT_FALSE(json.has_value());
  EXPECT_NE(json.error().message.find("NaN"), std::string::npos);

  Everything late;
  late.Nested.Name = "fine";
  // An infinity nested in the Value field fails the record as well.
  late.Any = Value(List{Value(std::numeric_limits<double>::infinity())});
  EXPECT_FALSE(MarshalJSON(late).has_value());

  Everything badTime;
  badTime.When = Time{253402300800, 0, 0};  // year 10000
  EXPECT_FALSE(MarshalJSON(badTime).has_value());
}

TEST(RpcResponseTest, StatusThenResult) {
  // status comes before result although it sorts after it, so this is a fixed field order and not
  // a sorted object.
  EXPECT_EQ(MarshalJSON(RpcResponse::Success(Value())).value(), R"({"status":"ok","result":null})");
  EXPECT_EQ(MarshalJSON(RpcResponse::Success(Value("pong"))).value(), R"({"status":"ok","result":"pong"})");
  // A failure's message becomes the result string, escaped like any other string.
  EXPECT_EQ(MarshalJSON(RpcResponse::Failure("query failed: <bad>")).value(),
            R"({"status":"error","result":"query failed: \u003cbad\u003e"})");
}

TEST(RpcResponseTest, SqlRowsKeepIntegersTextAndTimeFractions) {
  Object row{{"ID", Value(std::int64_t{42})},
             {"Suma", Value("12.50")},
             {"Firma", Value("Čučoriedka s.r.o.")},
             {"Datum", Value(Time{1709283600, 123000000, 0})},
             {"Pozn", Value(nullptr)},
             {"Kurz", Value(1.25)},
             {"Aktivny", Value(true)}};
  // The row is a generic Object, so its keys come out sorted. Being inside a record, its Time
  // stays text with .123 instead of becoming a marker. The int64 stays an integer and the decimal
  // text stays a string.
  auto json = MarshalJSON(RpcResponse::Success(Value(List{Value(row)})));
  ASSERT_TRUE(json.has_value());
  EXPECT_EQ(*json,
            R"({"status":"ok","result":[{"Aktivny":true,"Datum":"2024-03-01T09:00:00.123Z","Firma":"Čučoriedka s.r.o.",)"
            R"("ID":42,"Kurz":1.25,"Pozn":null,"Suma":"12.50"}]})");
}

}  // namespace
}  // namespace varlo::codec
