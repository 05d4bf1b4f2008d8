// Rows written straight into JSON (the "sql.many" path) against row objects
// written by the JSON writer: for every kind of column and result shape the
// TDS test server can give, both readings of one query give the same bytes,
// or fail with the same error.
#include <gtest/gtest.h>

#include "agent/sql/row_json.hpp"
#include "agent/sql/sql_connection.hpp"
#include "codec/json_writer.hpp"
#include "codec/value_json.hpp"
#include "sql_server_fixture.hpp"
#include "support/text_repeat.hpp"

namespace varlo::agent {
namespace {

using nlohmann::json;
using testing::ResultFor;

// What a reading of a query gave: the rows as one JSON list ("null" for no
// rows), or the error's message.
struct Outcome {
  bool ok = false;
  std::string text;
  int rows = 0;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

void PrintTo(const Outcome& o, std::ostream* os) { *os << (o.ok ? "ok " : "error ") << o.rows << ": " << o.text; }

Outcome finish(const Result<bool>& any, std::string list, int rows) {
  if (!any) return Outcome{false, any.error().message, rows};
  if (!*any) return Outcome{true, "null", rows};
  return Outcome{true, "[" + list + "]", rows};
}

// Each row built as a row object, then written by the JSON writer.
Outcome throughRowObjects(const SqlConnection& sql, const std::string& query) {
  std::string list;
  int rows = 0;
  auto any = sql.ManyEach(query, [&](Row&& row) -> Status {
    if (rows++ > 0) list += ',';
    codec::JsonWriter w(list);
    return codec::WriteValue(w, codec::Value(std::move(row)));
  });
  return finish(any, std::move(list), rows);
}

Outcome throughRowJson(const SqlConnection& sql, const std::string& query) {
  std::string list;
  int rows = 0;
  auto any = sql.ManyEachJson(query, [&](std::string_view row) -> Status {
    if (rows++ > 0) list += ',';
    list += row;
    return Ok();
  });
  return finish(any, std::move(list), rows);
}

json column(const std::string& name, const std::string& type, json extra = json::object()) {
  json c = {{"name", name}, {"type", type}};
  c.update(extra);
  return c;
}

// Columns of every kind with a bounded size (fetched in blocks), a row of
// values for them and a row of NULLs.
json boundedColumns() {
  return {column("ti", "tinyint"),
          column("si", "smallint"),
          column("i", "int"),
          column("bi", "bigint"),
          column("b", "bit"),
          column("r", "real"),
          column("f", "float"),
          column("d", "decimal", {{"precision", 10}, {"scale", 2}}),
          column("n", "numeric", {{"precision", 38}, {"scale", 6}}),
          column("n0", "numeric", {{"precision", 5}, {"scale", 0}}),
          column("m", "money"),
          column("sm", "smallmoney"),
          column("c", "char", {{"length", 5}, {"collation", "cp1250"}}),
          column("vc", "varchar", {{"length", 13}, {"collation", "cp1250"}}),
          column("vl", "nvarchar", {{"length", 50}}),
          column("nc", "nchar", {{"length", 3}}),
          column("nv", "nvarchar", {{"length", 4}}),
          column("nw", "nvarchar", {{"length", 4000}}),
          column("bn", "binary", {{"length", 3}}),
          column("vb", "varbinary", {{"length", 50}}),
          column("g", "uniqueidentifier"),
          column("dt", "date"),
          column("t", "time"),
          column("t3", "time", {{"scale", 3}}),
          column("dtm", "datetime"),
          column("dt2", "datetime2"),
          column("sdt", "smalldatetime"),
          column("dto", "datetimeoffset"),
          column("dtn", "datetimeoffset", {{"scale", 0}})};
}

json boundedValues() {
  return {200,
          -300,
          -70000,
          9000000000LL,
          true,
          0.1,
          -2.5e-300,
          "12.5",
          "-12345678901234567890.000001",
          "42",
          "-922337203685477.5808",
          "3.5",
          "Ďas  ",
          "Žluťoučký kůň",                    // 13 characters: the column's full length
          "a\"b\\c<d>e&f\n\t\u2028\u2029\x01",  // every escape of the writer
          "Ľšč",
          "a\U0001F600b",                      // 4 UTF-16 units: the column's full length
          testing::Repeat("ž", 4000),
          "00ff41",
          "c328ff",                            // not UTF-8: written as U+FFFD
          "6F9619FF-8B86-D011-B42D-00C04FC964FF",
          "0001-01-01",
          "10:11:12.1234567",
          "23:59:59.999",
          "2024-03-01T10:11:12.500",
          "9999-12-31T23:59:59.9999999",
          "2024-03-01T10:11:00",
          "2024-03-01T00:11:12.1234567+01:30",
          "2024-03-01T10:00:00-14:00"};
}

json nulls(std::size_t count) { return json(std::vector<json>(count, nullptr)); }

// Numbers at the edges of the writer's forms.
json numberColumns() { return {column("r", "real"), column("f", "float"), column("i", "bigint")}; }
json numberRows() {
  return {{3.4e38, 1e21, -9223372036854775807LL - 1},
          {1e-7, 1e-6, 9223372036854775807LL},
          {-0.0, -0.0, 0},
          {16777216.0, 123456789012345680000.0, -1},
          {1.5, 0.30000000000000004, 1}};
}

// Long columns, read row by row in pieces.
json longColumns() {
  return {column("vcm", "varchar", {{"length", "max"}, {"collation", "cp1250"}, {"chunk", 333}}),
          column("nvm", "nvarchar", {{"length", "max"}, {"chunk", 1001}}),
          column("vbm", "varbinary", {{"length", "max"}}),
          column("i", "int"),
          column("d", "decimal", {{"precision", 10}, {"scale", 3}}),
          column("dt2", "datetime2")};
}

json longValues() {
  // A pair of UTF-16 units split between two of the driver's pieces, and
  // texts longer than any buffer.
  return {testing::Repeat("čŽ ", 3000), std::string(4094, 'a') + "\U0001F600" + testing::Repeat("ž", 3000),
          "000102030405060708090a", 7, "-0.5", "2024-03-01T10:11:12.1"};
}

json intRows(int count) {
  json rows = json::array();
  for (int i = 0; i < count; ++i) rows.push_back({i, "row " + std::to_string(i)});
  return rows;
}

json intColumns() { return {column("n", "int"), column("s", "nvarchar", {{"length", 20}})}; }

json error(int number, const std::string& message) { return {{"number", number}, {"message", message}}; }

struct Case {
  std::string name;
  json entry;      // the data set entry without its "sql"
  bool ok;         // whether the query succeeds
  int rows;        // rows handed on before the end or the error
};

std::vector<Case> cases() {
  const json bounded = boundedColumns();
  const json longs = longColumns();
  return {
      {"every bounded kind, values and NULLs", {{"columns", bounded}, {"rows", {boundedValues(), nulls(bounded.size())}}},
       true, 2},
      {"numbers at the writer's edges", {{"columns", numberColumns()}, {"rows", numberRows()}}, true, 5},
      {"long columns, values and NULLs", {{"columns", longs}, {"rows", {longValues(), nulls(longs.size())}}}, true, 2},
      {"duplicate, unnamed and unordered names",
       {{"columns",
         {column("ICO", "varchar", {{"length", 10}}), column("", "int"), column("Žiak", "int"), column("a\"<", "int"),
          column("ICO", "varchar", {{"length", 10}}), column("Z", "bit"), column("", "nvarchar", {{"length", 5}})}},
        {"rows", {{"first", 2, 3, 4, "second", true, "last"}, {"x", nullptr, 1, 2, nullptr, false, nullptr}}}},
       true, 2},
      {"duplicate names among long columns",
       {{"columns", {column("a", "nvarchar", {{"length", "max"}}), column("a", "int"), column("", "bit")}},
        {"rows", {{"long", 1, true}}}},
       true, 1},
      {"no rows", {{"columns", bounded}, {"rows", json::array()}}, true, 0},
      {"no rows of long columns", {{"columns", longs}, {"rows", json::array()}}, true, 0},
      {"rows over several blocks", {{"columns", intColumns()}, {"rows", intRows(1000)}}, true, 1000},
      {"several result sets: the first with columns counts",
       {{"results",
         {{{"affected", 3}},
          {{"columns", intColumns()}, {"rows", intRows(3)}},
          {{"columns", {column("other", "bit")}}, {"rows", {{true}}}}}}},
       true, 3},
      {"an error in a later result",
       {{"results", {{{"columns", intColumns()}, {"rows", intRows(2)}}, {{"error", error(547, "Later failure.")}}}}},
       false, 2},
      {"an error after some rows", {{"results", {{{"columns", intColumns()}, {"rows", intRows(3)},
                                                  {"error", error(8134, "Divide by zero error encountered.")}}}}},
       false, 3},
      {"an error after rows over several blocks",
       {{"results", {{{"columns", intColumns()}, {"rows", intRows(300)}, {"error", error(8134, "Divide by zero.")}}}}},
       false, 300},
      {"an error after rows of long columns",
       {{"results", {{{"columns", longs}, {"rows", {longValues(), longValues()}}, {"error", error(50000, "Broken.")}}}}},
       false, 2},
      {"an error before any row", {{"error", error(208, "Invalid object name 'x'.")}}, false, 0},
  };
}

TEST(RowJson, GivesTheBytesOfRowObjectsForEveryKindAndShape) {
  const std::vector<Case> all = cases();
  json queries = json::array();
  for (const Case& c : all) {
    json entry = c.entry;
    entry["sql"] = "SELECT " + c.name;
    queries.push_back(entry);
  }
  auto server = testing::StartSqlServer(queries);
  auto sql = CreateSqlConnection(testing::InstanceFor(*server));
  ASSERT_TRUE(sql) << sql.error().message;
  for (const Case& c : all) {
    SCOPED_TRACE(c.name);
    const std::string query = "SELECT " + c.name;
    // Rows as JSON first: the row objects then read on the same pooled
    // connection, after the block fetching statement.
    const Outcome fast = throughRowJson(*sql, query);
    const Outcome reference = throughRowObjects(*sql, query);
    EXPECT_EQ(fast, reference);
    EXPECT_EQ(reference.ok, c.ok) << reference.text;
    EXPECT_EQ(reference.rows, c.rows);
  }
}

TEST(RowJson, ASinkErrorStopsTheQueryAndTheConnectionServesTheNextOne) {
  // Enough rows that the server is still sending when the reading stops.
  json entry = {{"sql", "SELECT many"}, {"columns", intColumns()}, {"rows", intRows(100)}, {"repeat", 200}};
  auto server = testing::StartSqlServer({entry, ResultFor("SELECT one", {column("n", "int")}, {{5}})});
  auto sql = CreateSqlConnection(testing::InstanceFor(*server));
  ASSERT_TRUE(sql) << sql.error().message;
  int rows = 0;
  auto any = sql->ManyEachJson("SELECT many", [&](std::string_view) -> Status {
    return ++rows == 150 ? Fail("enough") : Ok();
  });
  ASSERT_FALSE(any);
  EXPECT_EQ(any.error().message, "enough");
  EXPECT_EQ(rows, 150);
  // The statement that read blocks of rows is gone: the next reads one row.
  auto one = sql->Many("SELECT one");
  ASSERT_TRUE(one) << one.error().message;
  ASSERT_TRUE(one->has_value());
  ASSERT_EQ((*one)->size(), 1u);
  EXPECT_EQ((**one)[0].at("n"), codec::Value(5));
}

ColumnInfo info(SQLSMALLINT sqlType, SQLULEN size) { return ColumnInfo{"c", sqlType, size, 0}; }

TEST(RowJson, BlocksOnlyForColumnsOfBoundedSize) {
  struct BlockCase {
    std::string name;
    std::vector<ColumnInfo> columns;
    bool blocks;
  };
  const std::vector<BlockCase> table = {
      {"fixed kinds", {info(SQL_INTEGER, 10), info(SQL_BIT, 1), info(SQL_DECIMAL, 38), info(SQL_TYPE_TIMESTAMP, 27)},
       true},
      {"nvarchar(4000)", {info(SQL_INTEGER, 10), info(SQL_WVARCHAR, 4000)}, true},
      {"nvarchar(4001)", {info(SQL_INTEGER, 10), info(SQL_WVARCHAR, 4001)}, false},
      {"nvarchar(max) (size 0)", {info(SQL_WVARCHAR, 0)}, false},
      {"varbinary(max) (size 0)", {info(SQL_VARBINARY, 0)}, false},
      {"text", {info(SQL_LONGVARCHAR, 2147483647)}, false},
      {"ntext", {info(SQL_WLONGVARCHAR, 1073741823)}, false},
      {"image", {info(SQL_LONGVARBINARY, 2147483647)}, false},
      {"xml", {info(-152, 0)}, false},
      {"a kind the reader reads as text", {info(-150, 8000)}, false},
  };
  for (const BlockCase& c : table) {
    const std::size_t rows = blockRowsFor(c.columns);
    EXPECT_EQ(rows > 0, c.blocks) << c.name;
    EXPECT_LE(rows, 128u) << c.name;
  }
}

}  // namespace
}  // namespace varlo::agent
