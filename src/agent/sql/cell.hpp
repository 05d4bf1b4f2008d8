#pragma once
// One value of a result row as the reader converted it, before it becomes
// either a generic value (row objects) or JSON text (rows written straight
// into a reply). Both ways share the conversions below, so a column reads
// the same whichever way its row is going.
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/sql/odbc.hpp"
#include "base/result.hpp"
#include "codec/json_writer.hpp"
#include "codec/value.hpp"

namespace varlo::agent {

struct ColumnInfo;

// A converted value. `text` keeps its capacity from row to row, so reading
// the same column again allocates nothing once it has grown.
struct Cell {
  enum class Kind { Null, Integer, Boolean, Double, Text, Time };
  Kind kind = Kind::Null;
  std::int64_t integer = 0;
  bool boolean = false;
  double number = 0;
  codec::Time time;
  std::string text;

  void setNull() { kind = Kind::Null; }
  void setInteger(std::int64_t v) {
    kind = Kind::Integer;
    integer = v;
  }
  void setBoolean(bool v) {
    kind = Kind::Boolean;
    boolean = v;
  }
  void setDouble(double v) {
    kind = Kind::Double;
    number = v;
  }
  // `text` is to be filled by the caller.
  std::string& setText() {
    kind = Kind::Text;
    text.clear();
    return text;
  }
};

// How a column's values are read from the driver.
enum class CellForm {
  Integer,  // SQL_C_SBIGINT
  Bit,      // SQL_C_BIT
  Real,     // SQL_C_FLOAT, widened to the double of the same shortest text
  Double,   // SQL_C_DOUBLE
  Decimal,  // SQL_C_CHAR, written with the column's scale
  Bytes,    // SQL_C_BINARY
  Guid,     // SQL_C_GUID, its 16 bytes in the server's order
  Time,     // SQL_C_CHAR, parsed as a point in time
  Text,     // SQL_C_WCHAR, converted to UTF-8
};

// The form of a column of the given SQL type.
CellForm CellFormOf(SQLSMALLINT sqlType);

// Conversions of the driver's data into a cell, shared by every way of reading.
void SetRealCell(Cell& cell, SQLREAL value);
[[nodiscard]] Status SetDecimalCell(Cell& cell, std::string_view text, int scale);
void SetGuidCell(Cell& cell, const SQLGUID& guid);
[[nodiscard]] Status SetTimeCell(Cell& cell, std::string_view text);
void SetWideTextCell(Cell& cell, std::u16string_view units);

// Reads column `index` of the row the statement is positioned on with
// SQLGetData (values of any length, in pieces).
[[nodiscard]] Status ReadCell(SQLHSTMT stmt, SQLUSMALLINT index, const ColumnInfo& column, Cell& cell);

// The cell as a generic value (a row object's member).
codec::Value CellValue(Cell&& cell);

// Writes the cell as the JSON writer writes the same generic value.
[[nodiscard]] Status WriteCell(codec::JsonWriter& w, const Cell& cell);

}  // namespace varlo::agent
