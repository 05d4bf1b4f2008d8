#pragma once
// Reading result rows from an executed ODBC statement into row objects.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/sql/odbc.hpp"
#include "agent/sql/running_statements.hpp"
#include "base/result.hpp"
#include "codec/value.hpp"

namespace varlo::agent {

// One result row: column name to value. Of two columns with one name the
// later one's value stays; a column without a name has the key "".
using Row = codec::Object;

// What the driver tells of a result column.
struct ColumnInfo {
  std::string name;
  SQLSMALLINT sqlType = 0;
  SQLULEN size = 0;
  SQLSMALLINT scale = 0;
};

// The columns of the statement's current result.
[[nodiscard]] Result<std::vector<ColumnInfo>> describeColumns(SQLHSTMT stmt);

// Reads the row the statement is positioned on, column by column in result
// order. Integers become 64-bit integers, bit a boolean, real and float
// doubles, decimal/numeric/money text with the column's scale, character
// data UTF-8 text, binary data and uniqueidentifier text made of their bytes
// (a uniqueidentifier's 16 bytes in the server's order), dates and times
// points in time (UTC when the column has no zone), NULL the null value.
[[nodiscard]] Result<Row> scanRow(SQLHSTMT stmt, const std::vector<ColumnInfo>& columns);

// The readers below make their calls that wait for the server (fetching,
// moving to the next result) through the statement's registry, so that a
// stop can cancel them.

// Moves past the results after the current one without reading them; an
// error among them is returned.
[[nodiscard]] Status skipLaterResults(TrackedStatement& stmt);

// Receives rows one at a time; an error stops the reading and is returned.
using RowSink = std::function<Status(Row&& row)>;

// Reads the remaining rows in result order and hands each to `sink` as soon
// as it is read, so that no more than one row is held at a time. True when
// there was at least one row. The first failure (of the driver or the sink)
// ends the reading and is returned unchanged; so is an error the result
// reports after its last row.
[[nodiscard]] Result<bool> scanEach(TrackedStatement& stmt, const RowSink& sink);

// Reads every remaining row in result order. No rows at all gives no list
// (std::nullopt), not an empty one. The first failure ends the reading and is
// returned unchanged; so is an error the result reports after its last row.
[[nodiscard]] Result<std::optional<std::vector<Row>>> scanRows(TrackedStatement& stmt);

}  // namespace varlo::agent
