// Every kind of column the agent reads, as the real ODBC driver delivers it
// from the TDS test server, and NULL in each.
#include <gtest/gtest.h>

#include <ctime>

#include "agent/sql/sql_connection.hpp"
#include "sql_server_fixture.hpp"
#include "support/civil_time.hpp"
#include "support/text_repeat.hpp"

namespace varlo::agent {
namespace {

using testing::ResultFor;

using testing::UtcSeconds;

// Narrows each int to a char, so 0xff becomes the byte 255 in the string; binary and
// uniqueidentifier columns are compared with their row values as raw bytes built this way.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// One column of the test result set: its definition for the data set, the value the server sends
// for it, and the codec::Value the connection must produce for it.
struct Kind {
  nlohmann::json column;  // name, type and type settings
  nlohmann::json sent;    // the value in the data set
  codec::Value expected;  // the value in the row
};

// The expectations carry the conversion rules. Decimal and money values come back as text padded
// to the column's scale: "12.5" in decimal(10,2) gives "12.50", and in money gives "12.5000".
// Fractions of a second become nanoseconds: ".1234567" gives 123456700. A datetimeoffset becomes
// UTC seconds plus the offset in seconds: 2024-03-01 00:11:12 at +01:30 is 2024-02-29 22:41:12
// with 5400 (90 × 60), and 10:00 at -05:00 is 15:00 with -18000.
std::vector<Kind> everyKind() {
  const std::string longText(9000, 'x');  // longer than one driver read and one TDS packet
  // Text is read as UTF-16 in pieces of 4095 units: a character of two units
  // (U+1F600) at units 4094 and 4095 is split between two pieces.
  const std::string splitPair = std::string(4094, 'a') + "\U0001F600" + testing::Repeat("ž", 3000);
  // Windows-1250 text longer than one piece once widened.
  const std::string longCentralEuropean = testing::Repeat("čŽ ", 3000);
  // A time-only column is expected on day 1 of month 1 of year 1, so only its hour, minute, second
  // and fraction carry information.
  return {
      {{{"name", "ti"}, {"type", "tinyint"}}, 200, codec::Value(200)},
      {{{"name", "si"}, {"type", "smallint"}}, -300, codec::Value(-300)},
      {{{"name", "i"}, {"type", "int"}}, -70000, codec::Value(-70000)},
      {{{"name", "bi"}, {"type", "bigint"}}, 9000000000LL, codec::Value(std::int64_t{9000000000LL})},
      {{{"name", "b"}, {"type", "bit"}}, true, codec::Value(true)},
      {{{"name", "r"}, {"type", "real"}}, 0.1, codec::Value(0.1)},
      {{{"name", "f"}, {"type", "float"}}, -2.5e-300, codec::Value(-2.5e-300)},
      {{{"name", "d"}, {"type", "decimal"}, {"precision", 10}, {"scale", 2}}, "12.5", codec::Value("12.50")},
      {{{"name", "n"}, {"type", "numeric"}, {"precision", 38}, {"scale", 6}}, "-12345678901234567890.000001",
       codec::Value("-12345678901234567890.000001")},
      {{{"name", "n0"}, {"type", "numeric"}, {"precision", 5}, {"scale", 0}}, "42", codec::Value("42")},
      {{{"name", "m"}, {"type", "money"}}, "-922337203685477.5808", codec::Value("-922337203685477.5808")},
      {{{"name", "m2"}, {"type", "money"}}, "12.5", codec::Value("12.5000")},
      {{{"name", "sm"}, {"type", "smallmoney"}}, "3.5", codec::Value("3.5000")},
      {{{"name", "vc"}, {"type", "varchar"}, {"length", 50}, {"collation", "cp1250"}}, "Žluťoučký kůň",
       codec::Value("Žluťoučký kůň")},
      {{{"name", "c"}, {"type", "char"}, {"length", 5}, {"collation", "cp1250"}}, "Ďas  ", codec::Value("Ďas  ")},
      {{{"name", "vcm"}, {"type", "varchar"}, {"length", "max"}, {"collation", "cp1250"}},
       "Příliš žluťoučký kůň úpěl ďábelské ódy", codec::Value("Příliš žluťoučký kůň úpěl ďábelské ódy")},
      {{{"name", "vcl"}, {"type", "varchar"}, {"length", "max"}, {"chunk", 1000}}, longText, codec::Value(longText)},
      {{{"name", "vcw"}, {"type", "varchar"}, {"length", "max"}, {"collation", "cp1250"}, {"chunk", 333}},
       longCentralEuropean, codec::Value(longCentralEuropean)},
      {{{"name", "nc"}, {"type", "nchar"}, {"length", 3}}, "Ľšč", codec::Value("Ľšč")},
      {{{"name", "nvl"}, {"type", "nvarchar"}, {"length", "max"}, {"chunk", 1001}}, splitPair, codec::Value(splitPair)},
      {{{"name", "nv"}, {"type", "nvarchar"}, {"length", 50}}, "Ľúbostná ☃", codec::Value("Ľúbostná ☃")},
      {{{"name", "nvm"}, {"type", "nvarchar"}, {"length", "max"}}, "ďábelské ódy ☃☃☃",
       codec::Value("ďábelské ódy ☃☃☃")},
      {{{"name", "bn"}, {"type", "binary"}, {"length", 3}}, "00ff41", codec::Value(bytes({0x00, 0xff, 0x41}))},
      {{{"name", "vb"}, {"type", "varbinary"}, {"length", 50}}, "c328ff", codec::Value(bytes({0xc3, 0x28, 0xff}))},
      {{{"name", "vbm"}, {"type", "varbinary"}, {"length", "max"}}, "000102030405060708090a",
       codec::Value(bytes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}))},
      // The first three groups travel little-endian, the rest as written.
      {{{"name", "g"}, {"type", "uniqueidentifier"}}, "6F9619FF-8B86-D011-B42D-00C04FC964FF",
       codec::Value(bytes({0xFF, 0x19, 0x96, 0x6F, 0x86, 0x8B, 0x11, 0xD0, 0xB4, 0x2D, 0x00, 0xC0, 0x4F, 0xC9, 0x64,
                           0xFF}))},
      {{{"name", "dt"}, {"type", "date"}}, "2024-03-01", codec::Value(codec::Time{UtcSeconds(2024, 3, 1, 0, 0, 0), 0, 0})},
      {{{"name", "t"}, {"type", "time"}}, "10:11:12.1234567",
       codec::Value(codec::Time{UtcSeconds(1, 1, 1, 10, 11, 12), 123456700, 0})},
      {{{"name", "dtm"}, {"type", "datetime"}}, "2024-03-01T10:11:12.500",
       codec::Value(codec::Time{UtcSeconds(2024, 3, 1, 10, 11, 12), 500000000, 0})},
      {{{"name", "dt2"}, {"type", "datetime2"}}, "1999-12-31T23:59:59.1234567",
       codec::Value(codec::Time{UtcSeconds(1999, 12, 31, 23, 59, 59), 123456700, 0})},
      {{{"name", "sdt"}, {"type", "smalldatetime"}}, "2024-03-01T10:11:00",
       codec::Value(codec::Time{UtcSeconds(2024, 3, 1, 10, 11, 0), 0, 0})},
      {{{"name", "dto"}, {"type", "datetimeoffset"}}, "2024-03-01T00:11:12.1234567+01:30",
       codec::Value(codec::Time{UtcSeconds(2024, 2, 29, 22, 41, 12), 123456700, 5400})},
      {{{"name", "dtn"}, {"type", "datetimeoffset"}, {"scale", 3}}, "2024-03-01T10:00:00.250-05:00",
       codec::Value(codec::Time{UtcSeconds(2024, 3, 1, 15, 0, 0), 250000000, -18000})},
  };
}

// One result set holds every kind of column: the first row has the sent values and the second has
// NULL in every column. Both rows must come back keyed by column name.
TEST(SqlValues, EveryColumnKindAndNullArriveAsRowValues) {
  const std::vector<Kind> kinds = everyKind();
  nlohmann::json columns = nlohmann::json::array();
  nlohmann::json values = nlohmann::json::array();
  nlohmann::json nulls = nlohmann::json::array();
  for (const Kind& k : kinds) {
    columns.push_back(k.column);
    values.push_back(k.sent);
    nulls.push_back(nullptr);
  }
  // The server answers only this exact SQL text, with the two rows in order.
  auto server = testing::StartSqlServer({ResultFor("SELECT kinds", columns, {values, nulls})});
  auto sql = CreateSqlConnection(testing::InstanceFor(*server));
  ASSERT_TRUE(sql) << sql.error().message;

  // Many yields an expected holding an optional row list. The first check is that the call
  // succeeded, and the second that a result set came back at all.
  auto rows = sql->Many("SELECT kinds");
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_TRUE(rows->has_value());
  ASSERT_EQ((*rows)->size(), 2u);
  const Row& full = (**rows)[0];
  const Row& empty = (**rows)[1];
  // Equal sizes show that no column was dropped or added. This relies on every name in everyKind
  // being distinct.
  ASSERT_EQ(full.size(), kinds.size());
  for (const Kind& k : kinds) {
    const std::string name = k.column["name"];
    ASSERT_TRUE(full.contains(name)) << name;
    EXPECT_EQ(full.at(name), k.expected) << name;
    ASSERT_TRUE(empty.contains(name)) << name;
    // NULL in any kind of column must be a null Value, not the kind's zero or empty text.
    EXPECT_TRUE(empty.at(name).isNull()) << name;
  }
}

// Two columns share the name "ICO" and one column has an empty name, as an unaliased expression
// would.
TEST(SqlValues, LaterDuplicateColumnWinsAndUnnamedColumnHasEmptyKey) {
  const nlohmann::json columns = {{{"name", "ICO"}, {"type", "varchar"}},
                                  {{"name", ""}, {"type", "int"}},
                                  {{"name", "ICO"}, {"type", "varchar"}}};
  // The single row sends "first" for the first ICO, 2 for the unnamed column and "second" for the
  // later ICO.
  auto server = testing::StartSqlServer({ResultFor("SELECT ICO, 1 + 1, ICO2 AS ICO FROM T", columns,
                                                   {{"first", 2, "second"}})});
  auto sql = CreateSqlConnection(testing::InstanceFor(*server));
  ASSERT_TRUE(sql) << sql.error().message;
  auto row = sql->One("SELECT ICO, 1 + 1, ICO2 AS ICO FROM T");
  ASSERT_TRUE(row) << row.error().message;
  ASSERT_TRUE(row->has_value());
  // Because a Row is keyed by name, the three columns fold into two entries. The later ICO's
  // "second" replaces "first", and the unnamed int sits under the key "".
  EXPECT_EQ(**row, (Row{{"ICO", codec::Value("second")}, {"", codec::Value(2)}}));
}

}  // namespace
}  // namespace varlo::agent
