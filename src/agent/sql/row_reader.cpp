#include "agent/sql/row_reader.hpp"

#include <array>
#include <cstdint>

#include "agent/sql/utf16.hpp"
#include "agent/sql/value_text.hpp"

namespace varlo::agent {
namespace {

Error statementError(SQLHSTMT stmt) { return Error{odbc::ReadDiagnostics(SQL_HANDLE_STMT, stmt).message}; }

// Reads a column of any length in pieces: SQL_C_CHAR for the ASCII texts of
// decimals and dates, SQL_C_BINARY for bytes. std::nullopt for NULL.
Result<std::optional<std::string>> readPieces(SQLHSTMT stmt, SQLUSMALLINT index, SQLSMALLINT cType) {
  std::array<char, 8192> buffer;
  const SQLLEN terminator = cType == SQL_C_CHAR ? 1 : 0;
  const SQLLEN room = static_cast<SQLLEN>(buffer.size()) - terminator;
  std::string out;
  for (;;) {
    SQLLEN indicator = 0;
    const SQLRETURN rc =
        SQLGetData(stmt, index, cType, buffer.data(), static_cast<SQLLEN>(buffer.size()), &indicator);
    if (rc == SQL_NO_DATA) break;  // every piece has been read
    if (!SQL_SUCCEEDED(rc)) return std::unexpected(statementError(stmt));
    if (indicator == SQL_NULL_DATA) return std::nullopt;
    const bool more = rc == SQL_SUCCESS_WITH_INFO && (indicator == SQL_NO_TOTAL || indicator > room);
    out.append(buffer.data(), static_cast<std::size_t>(more ? room : indicator));
    if (!more) break;
  }
  return out;
}

// Reads character data of any length as wide characters (UTF-16) and returns
// it as UTF-8: the driver converts from the column's collation itself, so the
// result does not depend on the client character set (with Microsoft's
// driver, narrow text would arrive in the ANSI code page of the machine).
// The pieces are joined before converting, so a character split between two
// pieces stays whole. std::nullopt for NULL.
Result<std::optional<std::string>> readWideText(SQLHSTMT stmt, SQLUSMALLINT index) {
  static_assert(sizeof(SQLWCHAR) == sizeof(char16_t));
  std::array<SQLWCHAR, 4096> buffer;
  constexpr SQLLEN kBytes = static_cast<SQLLEN>(sizeof buffer);
  constexpr SQLLEN kRoom = kBytes - static_cast<SQLLEN>(sizeof(SQLWCHAR));  // the terminator's
  std::u16string units;
  for (;;) {
    SQLLEN indicator = 0;
    const SQLRETURN rc = SQLGetData(stmt, index, SQL_C_WCHAR, buffer.data(), kBytes, &indicator);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) return std::unexpected(statementError(stmt));
    if (indicator == SQL_NULL_DATA) return std::nullopt;
    const bool more = rc == SQL_SUCCESS_WITH_INFO && (indicator == SQL_NO_TOTAL || indicator > kRoom);
    const SQLLEN bytes = more ? kRoom : indicator;
    units.append(reinterpret_cast<const char16_t*>(buffer.data()), static_cast<std::size_t>(bytes) / sizeof(SQLWCHAR));
    if (!more) break;
  }
  return utf16ToUtf8(units);
}

// Reads a fixed-size value; false in the optional for NULL.
template <class T>
Result<std::optional<T>> readFixed(SQLHSTMT stmt, SQLUSMALLINT index, SQLSMALLINT cType) {
  T value{};
  SQLLEN indicator = 0;
  const SQLRETURN rc = SQLGetData(stmt, index, cType, &value, sizeof value, &indicator);
  if (!SQL_SUCCEEDED(rc)) return std::unexpected(statementError(stmt));
  if (indicator == SQL_NULL_DATA) return std::nullopt;
  return value;
}

void appendLittleEndian(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

Result<codec::Value> readColumn(SQLHSTMT stmt, SQLUSMALLINT index, const ColumnInfo& column) {
  switch (column.sqlType) {
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT: {
      auto v = readFixed<SQLBIGINT>(stmt, index, SQL_C_SBIGINT);
      if (!v) return std::unexpected(v.error());
      return *v ? codec::Value(static_cast<std::int64_t>(**v)) : codec::Value();
    }
    case SQL_BIT: {
      auto v = readFixed<SQLCHAR>(stmt, index, SQL_C_BIT);
      if (!v) return std::unexpected(v.error());
      return *v ? codec::Value(**v != 0) : codec::Value();
    }
    case SQL_REAL: {
      auto v = readFixed<SQLREAL>(stmt, index, SQL_C_FLOAT);
      if (!v) return std::unexpected(v.error());
      return *v ? codec::Value(widenReal(**v)) : codec::Value();
    }
    case SQL_FLOAT:
    case SQL_DOUBLE: {
      auto v = readFixed<SQLDOUBLE>(stmt, index, SQL_C_DOUBLE);
      if (!v) return std::unexpected(v.error());
      return *v ? codec::Value(**v) : codec::Value();
    }
    case SQL_DECIMAL:
    case SQL_NUMERIC: {
      // Read as text: the numeric structure with its default precision and
      // scale would drop the fraction.
      auto v = readPieces(stmt, index, SQL_C_CHAR);
      if (!v) return std::unexpected(v.error());
      if (!*v) return codec::Value();
      auto text = formatDecimal(**v, column.scale);
      if (!text) return std::unexpected(text.error());
      return codec::Value(std::move(*text));
    }
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: {
      auto v = readPieces(stmt, index, SQL_C_BINARY);
      if (!v) return std::unexpected(v.error());
      return *v ? codec::Value(std::move(**v)) : codec::Value();
    }
    case SQL_GUID: {
      auto v = readFixed<SQLGUID>(stmt, index, SQL_C_GUID);
      if (!v) return std::unexpected(v.error());
      if (!*v) return codec::Value();
      // The server's order: the first three groups little-endian, then the
      // last eight bytes as they are.
      std::string bytes;
      appendLittleEndian(bytes, (*v)->Data1, 4);
      appendLittleEndian(bytes, (*v)->Data2, 2);
      appendLittleEndian(bytes, (*v)->Data3, 2);
      bytes.append(reinterpret_cast<const char*>((*v)->Data4), 8);
      return codec::Value(std::move(bytes));
    }
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
    case SQL_DATE:
    case SQL_TIME:
    case SQL_TIMESTAMP:
    case odbc::kSqlSsTime2:
    case odbc::kSqlSsTimestampOffset: {
      // As text, which keeps all seven fraction digits and the zone.
      auto v = readPieces(stmt, index, SQL_C_CHAR);
      if (!v) return std::unexpected(v.error());
      if (!*v) return codec::Value();
      auto time = parseSqlTime(**v);
      if (!time) return std::unexpected(time.error());
      return codec::Value(*time);
    }
    default: {
      auto v = readWideText(stmt, index);
      if (!v) return std::unexpected(v.error());
      return *v ? codec::Value(std::move(**v)) : codec::Value();
    }
  }
}

}  // namespace

Result<std::vector<ColumnInfo>> describeColumns(SQLHSTMT stmt) {
  SQLSMALLINT count = 0;
  if (!SQL_SUCCEEDED(SQLNumResultCols(stmt, &count))) return std::unexpected(statementError(stmt));
  std::vector<ColumnInfo> columns(static_cast<std::size_t>(count));
  for (SQLSMALLINT i = 0; i < count; ++i) {
    ColumnInfo& column = columns[static_cast<std::size_t>(i)];
    std::string name(256, '\0');
    for (;;) {
      SQLSMALLINT nameLength = 0;
      SQLSMALLINT nullable = 0;
      const SQLRETURN rc = SQLDescribeCol(stmt, static_cast<SQLUSMALLINT>(i + 1), reinterpret_cast<SQLCHAR*>(name.data()),
                                          static_cast<SQLSMALLINT>(name.size()), &nameLength, &column.sqlType,
                                          &column.size, &column.scale, &nullable);
      if (!SQL_SUCCEEDED(rc)) return std::unexpected(statementError(stmt));
      if (static_cast<std::size_t>(nameLength) < name.size()) {
        name.resize(static_cast<std::size_t>(nameLength));
        break;
      }
      name.assign(static_cast<std::size_t>(nameLength) + 1, '\0');
    }
    column.name = std::move(name);
  }
  return columns;
}

Result<Row> scanRow(SQLHSTMT stmt, const std::vector<ColumnInfo>& columns) {
  Row row;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    auto value = readColumn(stmt, static_cast<SQLUSMALLINT>(i + 1), columns[i]);
    if (!value) return std::unexpected(value.error());
    row.insert_or_assign(columns[i].name, std::move(*value));
  }
  return row;
}

Result<bool> scanEach(SQLHSTMT stmt, const RowSink& sink) {
  auto columns = describeColumns(stmt);
  if (!columns) return std::unexpected(columns.error());
  bool any = false;
  for (;;) {
    const SQLRETURN rc = SQLFetch(stmt);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) return std::unexpected(statementError(stmt));
    auto row = scanRow(stmt, *columns);
    if (!row) return std::unexpected(row.error());
    any = true;
    if (auto st = sink(std::move(*row)); !st) return std::unexpected(st.error());
  }
  // Results after this one are not read, but an error among them is reported.
  for (;;) {
    const SQLRETURN rc = SQLMoreResults(stmt);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) return std::unexpected(statementError(stmt));
  }
  return any;
}

Result<std::optional<std::vector<Row>>> scanRows(SQLHSTMT stmt) {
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
