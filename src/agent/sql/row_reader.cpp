/*
 * Turns the current result of an executed statement into rows. describeColumns reads each column's
 * name, type, size and scale once. scanRow reads the positioned row with that description.
 * scanEach drives the fetch loop, hands each row to the sink, and then skips any later results.
 * scanRows is scanEach with a sink that collects into a vector. Fetching and moving between
 * results go through TrackedStatement so a stop can cancel them, while column description and cell
 * reads call the driver directly.
 */
#include "agent/sql/row_reader.hpp"

#include "agent/sql/cell.hpp"

namespace varlo::agent {

Result<std::vector<ColumnInfo>> describeColumns(SQLHSTMT stmt) {
  SQLSMALLINT count = 0;
  if (!SQL_SUCCEEDED(SQLNumResultCols(stmt, &count))) return std::unexpected(odbc::StatementError(stmt));
  std::vector<ColumnInfo> columns(static_cast<std::size_t>(count));
  for (SQLSMALLINT i = 0; i < count; ++i) {
    ColumnInfo& column = columns[static_cast<std::size_t>(i)];
    // ODBC numbers columns from 1, so vector index i describes column i + 1.
    const SQLRETURN rc = odbc::DescribeColumn(stmt, static_cast<SQLUSMALLINT>(i + 1), column.name, column.sqlType,
                                              column.size, column.scale);
    if (!SQL_SUCCEEDED(rc)) return std::unexpected(odbc::StatementError(stmt));
  }
  return columns;
}

Status skipLaterResults(TrackedStatement& stmt) {
  for (;;) {
    const SQLRETURN rc = stmt.MoreResults();
    // SQL_NO_DATA means there is no further result; any successful return just moves on to the
    // next result without reading it.
    if (rc == SQL_NO_DATA) return Ok();
    if (!SQL_SUCCEEDED(rc)) return std::unexpected(odbc::StatementError(stmt.handle()));
  }
}

Result<Row> scanRow(SQLHSTMT stmt, const std::vector<ColumnInfo>& columns) {
  Row row;
  // One Cell is reused for every column and moved into the row after each read.
  Cell cell;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (auto st = ReadCell(stmt, static_cast<SQLUSMALLINT>(i + 1), columns[i], cell); !st) {
      return std::unexpected(st.error());
    }
    row.insert_or_assign(columns[i].name, CellValue(std::move(cell)));
  }
  return row;
}

Result<bool> scanEach(TrackedStatement& stmt, const RowSink& sink) {
  auto columns = describeColumns(stmt.handle());
  if (!columns) return std::unexpected(columns.error());
  bool any = false;
  for (;;) {
    const SQLRETURN rc = stmt.Fetch();
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) return std::unexpected(odbc::StatementError(stmt.handle()));
    auto row = scanRow(stmt.handle(), *columns);
    if (!row) return std::unexpected(row.error());
    any = true;
    if (auto st = sink(std::move(*row)); !st) return std::unexpected(st.error());
  }
  // Runs only after the current result ran out, so an error in a later result is returned even
  // though rows have already reached the sink.
  if (auto st = skipLaterResults(stmt); !st) return std::unexpected(st.error());
  return any;
}

Result<std::optional<std::vector<Row>>> scanRows(TrackedStatement& stmt) {
  std::vector<Row> rows;
  auto any = scanEach(stmt, [&rows](Row&& row) -> Status {
    rows.push_back(std::move(row));
    return Ok();
  });
  if (!any) return std::unexpected(any.error());
  if (!*any) return std::optional<std::vector<Row>>();
  return std::optional<std::vector<Row>>(std::move(rows));
}

}  // namespace varlo::agent
