#pragma once
// The queries of tests/windows/sql_data.json (the TDS test server's data set
// for them) and what "sql.many" makes of each: the JSON list of its rows,
// "null" for none, or "error: " and the message. The same table is checked
// against the Linux build (tests/integration/sql) and the Windows build under
// Wine (tests/windows/sql_test.cpp), so both write the same bytes.
#include <string>
#include <vector>

#include "agent/sql/sql_connection.hpp"

namespace varlo::sqlcases {

inline constexpr const char* kUser = "agent";
// Ends, quotes and assignments of a connection string, a blank and letters
// outside ASCII. (No "}": FreeTDS, which stands in for Microsoft's driver
// under Wine, does not undo the doubled brace that Microsoft's drivers read.)
inline constexpr const char* kPassword = "p;w{d= x";
inline constexpr const char* kPrefix = "X1";

struct SqlCase {
  std::string name;
  std::string query;     // as handed to SqlConnection, placeholders unexpanded
  std::string expected;  // the JSON rows, "null", or "error: <message>"
};

inline std::string repeated(const std::string& piece, int times, const char* separator = "") {
  std::string out;
  for (int i = 0; i < times; ++i) {
    if (i > 0) out.append(separator);
    out.append(piece);
  }
  return out;
}

// What "sql.many" gives for a query: its rows written straight as JSON.
inline std::string ManyOutcome(const agent::SqlConnection& sql, const std::string& query) {
  std::string list;
  int rows = 0;
  auto any = sql.ManyEachJson(query, [&](std::string_view row) -> Status {
    if (rows++ > 0) list += ',';
    list += row;
    return Ok();
  });
  if (!any) return "error: " + any.error().message;
  return *any ? "[" + list + "]" : "null";
}

// The rows of the column-kinds table as the Linux build writes them.
extern const char* const kColumnKindRows;

std::vector<SqlCase> Cases();

}  // namespace varlo::sqlcases
