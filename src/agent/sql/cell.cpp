#include "agent/sql/cell.hpp"

#include <array>

#include "agent/sql/row_reader.hpp"
#include "agent/sql/value_text.hpp"
#include "codec/utf16.hpp"

namespace varlo::agent {
namespace {

void appendLittleEndian(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Reads a column of any length in pieces: SQL_C_CHAR for the ASCII texts of
// decimals and dates, SQL_C_BINARY for bytes. Appends to `out`; false for
// NULL.
Result<bool> readPieces(SQLHSTMT stmt, SQLUSMALLINT index, SQLSMALLINT cType, std::string& out) {
  std::array<char, 8192> buffer;
  const SQLLEN terminator = cType == SQL_C_CHAR ? 1 : 0;
  const SQLLEN room = static_cast<SQLLEN>(buffer.size()) - terminator;
  for (;;) {
    SQLLEN indicator = 0;
    const SQLRETURN rc =
        SQLGetData(stmt, index, cType, buffer.data(), static_cast<SQLLEN>(buffer.size()), &indicator);
    if (rc == SQL_NO_DATA) break;  // every piece has been read
    if (!SQL_SUCCEEDED(rc)) return std::unexpected(odbc::StatementError(stmt));
    if (indicator == SQL_NULL_DATA) return false;
    const bool more = rc == SQL_SUCCESS_WITH_INFO && (indicator == SQL_NO_TOTAL || indicator > room);
    out.append(buffer.data(), static_cast<std::size_t>(more ? room : indicator));
    if (!more) break;
  }
  return true;
}

// Reads a short ASCII text (a decimal's or a date's): one call into a small
// buffer, more pieces only for an unexpectedly long one. Appends to `out`;
// false for NULL.
Result<bool> readShortText(SQLHSTMT stmt, SQLUSMALLINT index, std::string& out) {
  std::array<char, 128> buffer;
  constexpr SQLLEN kRoom = static_cast<SQLLEN>(sizeof buffer) - 1;
  SQLLEN indicator = 0;
  const SQLRETURN rc = SQLGetData(stmt, index, SQL_C_CHAR, buffer.data(), sizeof buffer, &indicator);
  if (rc == SQL_NO_DATA) return true;
  if (!SQL_SUCCEEDED(rc)) return std::unexpected(odbc::StatementError(stmt));
  if (indicator == SQL_NULL_DATA) return false;
  const bool more = rc == SQL_SUCCESS_WITH_INFO && (indicator == SQL_NO_TOTAL || indicator > kRoom);
  out.append(buffer.data(), static_cast<std::size_t>(more ? kRoom : indicator));
  if (!more) return true;
  return readPieces(stmt, index, SQL_C_CHAR, out);
}

// Reads character data of any length as wide characters (UTF-16) into the
// cell as UTF-8: the driver converts from the column's collation itself, so
// the result does not depend on the client character set (with Microsoft's
// driver, narrow text would arrive in the ANSI code page of the machine).
// A value of several pieces is joined before converting, so a character
// split between two pieces stays whole.
Status readWideText(SQLHSTMT stmt, SQLUSMALLINT index, Cell& cell) {
  static_assert(sizeof(SQLWCHAR) == sizeof(char16_t));
  std::array<SQLWCHAR, 4096> buffer;
  constexpr SQLLEN kBytes = static_cast<SQLLEN>(sizeof buffer);
  constexpr SQLLEN kRoom = kBytes - static_cast<SQLLEN>(sizeof(SQLWCHAR));  // the terminator's
  std::u16string units;
  for (;;) {
    SQLLEN indicator = 0;
    const SQLRETURN rc = SQLGetData(stmt, index, SQL_C_WCHAR, buffer.data(), kBytes, &indicator);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) return std::unexpected(odbc::StatementError(stmt));
    if (indicator == SQL_NULL_DATA) {
      cell.setNull();
      return Ok();
    }
    const bool more = rc == SQL_SUCCESS_WITH_INFO && (indicator == SQL_NO_TOTAL || indicator > kRoom);
    const std::u16string_view piece(reinterpret_cast<const char16_t*>(buffer.data()),
                                    static_cast<std::size_t>(more ? kRoom : indicator) / sizeof(SQLWCHAR));
    if (!more && units.empty()) {
      SetWideTextCell(cell, piece);  // the whole value in one piece
      return Ok();
    }
    units.append(piece);
    if (!more) break;
  }
  SetWideTextCell(cell, units);
  return Ok();
}

// Reads a fixed-size value; false for NULL.
template <class T>
Result<bool> readFixed(SQLHSTMT stmt, SQLUSMALLINT index, SQLSMALLINT cType, T& value) {
  SQLLEN indicator = 0;
  const SQLRETURN rc = SQLGetData(stmt, index, cType, &value, sizeof value, &indicator);
  if (!SQL_SUCCEEDED(rc)) return std::unexpected(odbc::StatementError(stmt));
  return indicator != SQL_NULL_DATA;
}

}  // namespace

CellForm CellFormOf(SQLSMALLINT sqlType) {
  switch (sqlType) {
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
      return CellForm::Integer;
    case SQL_BIT:
      return CellForm::Bit;
    case SQL_REAL:
      return CellForm::Real;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return CellForm::Double;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
      // Read as text: the numeric structure with its default precision and
      // scale would drop the fraction.
      return CellForm::Decimal;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return CellForm::Bytes;
    case SQL_GUID:
      return CellForm::Guid;
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
    case SQL_DATE:
    case SQL_TIME:
    case SQL_TIMESTAMP:
    case odbc::kSqlSsTime2:
    case odbc::kSqlSsTimestampOffset:
      // As text, which keeps all seven fraction digits and the zone.
      return CellForm::Time;
    default:
      return CellForm::Text;
  }
}

void SetRealCell(Cell& cell, SQLREAL value) { cell.setDouble(widenReal(value)); }

Status SetDecimalCell(Cell& cell, std::string_view text, int scale) { return AppendDecimal(cell.setText(), text, scale); }

void SetGuidCell(Cell& cell, const SQLGUID& guid) {
  // The server's order: the first three groups little-endian, then the last
  // eight bytes as they are.
  std::string& bytes = cell.setText();
  appendLittleEndian(bytes, guid.Data1, 4);
  appendLittleEndian(bytes, guid.Data2, 2);
  appendLittleEndian(bytes, guid.Data3, 2);
  bytes.append(reinterpret_cast<const char*>(guid.Data4), 8);
}

Status SetTimeCell(Cell& cell, std::string_view text) {
  auto time = parseSqlTime(text);
  if (!time) return std::unexpected(time.error());
  cell.kind = Cell::Kind::Time;
  cell.time = *time;
  return Ok();
}

void SetWideTextCell(Cell& cell, std::u16string_view units) { codec::AppendUtf16AsUtf8(cell.setText(), units); }

Status ReadCell(SQLHSTMT stmt, SQLUSMALLINT index, const ColumnInfo& column, Cell& cell) {
  switch (CellFormOf(column.sqlType)) {
    case CellForm::Integer: {
      SQLBIGINT v = 0;
      auto present = readFixed(stmt, index, SQL_C_SBIGINT, v);
      if (!present) return std::unexpected(present.error());
      *present ? cell.setInteger(v) : cell.setNull();
      return Ok();
    }
    case CellForm::Bit: {
      SQLCHAR v = 0;
      auto present = readFixed(stmt, index, SQL_C_BIT, v);
      if (!present) return std::unexpected(present.error());
      *present ? cell.setBoolean(v != 0) : cell.setNull();
      return Ok();
    }
    case CellForm::Real: {
      SQLREAL v = 0;
      auto present = readFixed(stmt, index, SQL_C_FLOAT, v);
      if (!present) return std::unexpected(present.error());
      *present ? SetRealCell(cell, v) : cell.setNull();
      return Ok();
    }
    case CellForm::Double: {
      SQLDOUBLE v = 0;
      auto present = readFixed(stmt, index, SQL_C_DOUBLE, v);
      if (!present) return std::unexpected(present.error());
      *present ? cell.setDouble(v) : cell.setNull();
      return Ok();
    }
    case CellForm::Decimal:
    case CellForm::Time: {
      std::string text;  // short: kept inside the string itself
      auto present = readShortText(stmt, index, text);
      if (!present) return std::unexpected(present.error());
      if (!*present) {
        cell.setNull();
        return Ok();
      }
      return CellFormOf(column.sqlType) == CellForm::Decimal ? SetDecimalCell(cell, text, column.scale)
                                                              : SetTimeCell(cell, text);
    }
    case CellForm::Bytes: {
      auto present = readPieces(stmt, index, SQL_C_BINARY, cell.setText());
      if (!present) return std::unexpected(present.error());
      if (!*present) cell.setNull();
      return Ok();
    }
    case CellForm::Guid: {
      SQLGUID v{};
      auto present = readFixed(stmt, index, SQL_C_GUID, v);
      if (!present) return std::unexpected(present.error());
      *present ? SetGuidCell(cell, v) : cell.setNull();
      return Ok();
    }
    case CellForm::Text:
      return readWideText(stmt, index, cell);
  }
  return Fail("unknown column form");
}

codec::Value CellValue(Cell&& cell) {
  switch (cell.kind) {
    case Cell::Kind::Null: return codec::Value();
    case Cell::Kind::Integer: return codec::Value(cell.integer);
    case Cell::Kind::Boolean: return codec::Value(cell.boolean);
    case Cell::Kind::Double: return codec::Value(cell.number);
    case Cell::Kind::Text: return codec::Value(std::move(cell.text));
    case Cell::Kind::Time: return codec::Value(cell.time);
  }
  return codec::Value();
}

Status WriteCell(codec::JsonWriter& w, const Cell& cell) {
  switch (cell.kind) {
    case Cell::Kind::Null:
      w.Null();
      return Ok();
    case Cell::Kind::Integer:
      w.Integer(cell.integer);
      return Ok();
    case Cell::Kind::Boolean:
      w.Bool(cell.boolean);
      return Ok();
    case Cell::Kind::Double:
      return w.Number(cell.number);
    case Cell::Kind::Text:
      w.String(cell.text);
      return Ok();
    case Cell::Kind::Time:
      return w.Timestamp(cell.time);
  }
  return Ok();
}

}  // namespace varlo::agent
