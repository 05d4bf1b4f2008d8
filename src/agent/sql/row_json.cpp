#include "agent/sql/row_json.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

namespace varlo::agent {
namespace {

// Bound buffers for one block stay below this size; blocks hold at most
// kMostBlockRows rows.
constexpr std::size_t kBlockBytes = 64 * 1024;
constexpr std::size_t kMostBlockRows = 128;
// Character and binary columns up to this many characters or bytes are
// bound; longer ones are read in pieces.
constexpr SQLULEN kMostBoundSize = 4000;
// Room for a decimal's or a date's text (38 digits, sign, point, zone).
constexpr SQLLEN kShortTextBytes = 64;

bool boundedCharacters(SQLSMALLINT sqlType) {
  switch (sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_BINARY:
    case SQL_VARBINARY:
      return true;
    default:
      return false;
  }
}

// Bytes per row a column takes in its bound buffer; 0 when it cannot be bound.
SQLLEN boundWidth(const ColumnInfo& column) {
  switch (CellFormOf(column.sqlType)) {
    case CellForm::Integer: return sizeof(SQLBIGINT);
    case CellForm::Bit: return sizeof(SQLCHAR);
    case CellForm::Real: return sizeof(SQLREAL);
    case CellForm::Double: return sizeof(SQLDOUBLE);
    case CellForm::Guid: return sizeof(SQLGUID);
    case CellForm::Decimal:
    case CellForm::Time: return kShortTextBytes;
    case CellForm::Bytes:
    case CellForm::Text: break;
  }
  if (!boundedCharacters(column.sqlType) || column.size == 0 || column.size > kMostBoundSize) return 0;
  if (CellFormOf(column.sqlType) == CellForm::Bytes) return static_cast<SQLLEN>(column.size);
  // Wide characters: a column of n characters (or n bytes of a narrow
  // collation) takes at most n UTF-16 units, plus the terminator. Even
  // widths keep every row's units aligned.
  return static_cast<SQLLEN>((column.size + 1) * sizeof(SQLWCHAR));
}

SQLSMALLINT boundType(CellForm form) {
  switch (form) {
    case CellForm::Integer: return SQL_C_SBIGINT;
    case CellForm::Bit: return SQL_C_BIT;
    case CellForm::Real: return SQL_C_FLOAT;
    case CellForm::Double: return SQL_C_DOUBLE;
    case CellForm::Guid: return SQL_C_GUID;
    case CellForm::Decimal:
    case CellForm::Time: return SQL_C_CHAR;
    case CellForm::Bytes: return SQL_C_BINARY;
    case CellForm::Text: return SQL_C_WCHAR;
  }
  return SQL_C_CHAR;
}

// One column's buffers for a block of rows (bound column-wise).
struct BoundColumn {
  CellForm form;
  int scale;
  SQLLEN width;
  std::vector<char> data;
  std::vector<SQLLEN> indicators;
};

// Bytes of a bound text that can hold data: the terminator's room excluded.
SQLLEN textRoom(const BoundColumn& column) {
  switch (column.form) {
    case CellForm::Decimal:
    case CellForm::Time: return column.width - 1;
    case CellForm::Text: return column.width - static_cast<SQLLEN>(sizeof(SQLWCHAR));
    default: return column.width;
  }
}

// The value of row `row` of the block.
Status boundCell(const BoundColumn& column, std::size_t row, Cell& cell) {
  const SQLLEN indicator = column.indicators[row];
  if (indicator == SQL_NULL_DATA) {
    cell.setNull();
    return Ok();
  }
  const char* p = column.data.data() + row * static_cast<std::size_t>(column.width);
  switch (column.form) {
    case CellForm::Integer: {
      SQLBIGINT v;
      std::memcpy(&v, p, sizeof v);
      cell.setInteger(v);
      return Ok();
    }
    case CellForm::Bit:
      cell.setBoolean(*p != 0);
      return Ok();
    case CellForm::Real: {
      SQLREAL v;
      std::memcpy(&v, p, sizeof v);
      SetRealCell(cell, v);
      return Ok();
    }
    case CellForm::Double: {
      SQLDOUBLE v;
      std::memcpy(&v, p, sizeof v);
      cell.setDouble(v);
      return Ok();
    }
    case CellForm::Guid: {
      SQLGUID v;
      std::memcpy(&v, p, sizeof v);
      SetGuidCell(cell, v);
      return Ok();
    }
    default:
      break;
  }
  // Texts and bytes: the column's size bounds them, so a longer value means
  // the driver reported a size it does not keep to.
  if (indicator < 0 || indicator > textRoom(column)) return Fail("a value is longer than its column's size");
  const auto length = static_cast<std::size_t>(indicator);
  switch (column.form) {
    case CellForm::Decimal: return SetDecimalCell(cell, std::string_view(p, length), column.scale);
    case CellForm::Time: return SetTimeCell(cell, std::string_view(p, length));
    case CellForm::Bytes: cell.setText().assign(p, length); return Ok();
    default: {
      // The buffer is even-aligned from the allocation and even widths.
      std::u16string_view units(reinterpret_cast<const char16_t*>(p), length / sizeof(char16_t));
      SetWideTextCell(cell, units);
      return Ok();
    }
  }
}

// The statement's binding for block fetching, undone when it ends so that
// nothing refers to the buffers afterwards and the statement reads one row
// at a time again.
class BlockBinding {
 public:
  explicit BlockBinding(SQLHSTMT stmt) : stmt_(stmt) {}
  ~BlockBinding() {
    SQLFreeStmt(stmt_, SQL_UNBIND);
    SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
    SQLSetStmtAttr(stmt_, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
    SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(1)), 0);
  }
  BlockBinding(const BlockBinding&) = delete;
  BlockBinding& operator=(const BlockBinding&) = delete;

 private:
  SQLHSTMT stmt_;
};

Status setAttribute(SQLHSTMT stmt, SQLINTEGER attribute, SQLPOINTER value) {
  if (!SQL_SUCCEEDED(SQLSetStmtAttr(stmt, attribute, value, 0))) return std::unexpected(odbc::StatementError(stmt));
  return Ok();
}

// Whether the diagnostics of the last call hold an error rather than only
// warnings and informational messages (SQLSTATE class 01).
bool reportsError(SQLHSTMT stmt) {
  for (SQLSMALLINT record = 1; record <= 32; ++record) {
    std::string state;
    if (!odbc::DiagnosticRecord(SQL_HANDLE_STMT, stmt, record, state, nullptr)) break;
    if (!state.starts_with("01")) return true;
  }
  return false;
}

// Hands the rows of the block that were read to `writeRow`, in order, up to
// the first one the driver could not read. True when it met such a row.
template <class WriteRow>
Result<bool> handBlock(const std::vector<BoundColumn>& bound, const std::vector<SQLUSMALLINT>& status,
                       SQLULEN fetched, std::vector<Cell>& cells, WriteRow& writeRow) {
  for (std::size_t r = 0; r < fetched; ++r) {
    if (status[r] == SQL_ROW_ERROR) return true;
    if (status[r] != SQL_ROW_SUCCESS && status[r] != SQL_ROW_SUCCESS_WITH_INFO) continue;
    for (std::size_t c = 0; c < bound.size(); ++c) {
      if (auto st = boundCell(bound[c], r, cells[c]); !st) return std::unexpected(st.error());
    }
    if (auto st = writeRow(); !st) return std::unexpected(st.error());
  }
  return false;
}

template <class WriteRow>
Result<bool> readBlocks(TrackedStatement& tracked, const std::vector<ColumnInfo>& columns, std::size_t rows,
                        std::vector<Cell>& cells, WriteRow writeRow) {
  const SQLHSTMT stmt = tracked.handle();
  std::vector<BoundColumn> bound;
  bound.reserve(columns.size());
  for (const ColumnInfo& column : columns) {
    const SQLLEN width = boundWidth(column);
    bound.push_back(BoundColumn{CellFormOf(column.sqlType), column.scale, width,
                                std::vector<char>(static_cast<std::size_t>(width) * rows),
                                std::vector<SQLLEN>(rows)});
  }
  std::vector<SQLUSMALLINT> status(rows);
  SQLULEN fetched = 0;
  BlockBinding binding(stmt);
  for (std::size_t c = 0; c < bound.size(); ++c) {
    BoundColumn& b = bound[c];
    if (!SQL_SUCCEEDED(SQLBindCol(stmt, static_cast<SQLUSMALLINT>(c + 1), boundType(b.form), b.data.data(), b.width,
                                  b.indicators.data()))) {
      return std::unexpected(odbc::StatementError(stmt));
    }
  }
  const std::pair<SQLINTEGER, SQLPOINTER> attributes[] = {
      {SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN)},
      {SQL_ATTR_ROW_STATUS_PTR, status.data()},
      {SQL_ATTR_ROWS_FETCHED_PTR, &fetched},
      {SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(rows))},
  };
  for (const auto& [attribute, value] : attributes) {
    if (auto st = setAttribute(stmt, attribute, value); !st) return std::unexpected(st.error());
  }
  bool any = false;
  for (;;) {
    fetched = 0;
    const SQLRETURN rc = tracked.Fetch();
    if (rc == SQL_NO_DATA) break;
    // A server error after some rows of the block ends the fetch with a
    // warning and the error among its diagnostics: the rows before it go on
    // first, as they would when reading row by row, then the error.
    const bool failed = !SQL_SUCCEEDED(rc) || (rc == SQL_SUCCESS_WITH_INFO && reportsError(stmt));
    std::optional<Error> error;
    if (failed) error = odbc::StatementError(stmt);
    // Handing the rows on makes no driver call: the diagnostics stay the fetch's.
    auto rowFailed = handBlock(bound, status, std::min<SQLULEN>(fetched, rows), cells, writeRow);
    if (!rowFailed) return std::unexpected(rowFailed.error());
    if (error) return std::unexpected(std::move(*error));
    if (*rowFailed) return std::unexpected(odbc::StatementError(stmt));
    if (fetched > 0) any = true;
  }
  return any;
}

template <class WriteRow>
Result<bool> readEach(TrackedStatement& tracked, const std::vector<ColumnInfo>& columns, std::vector<Cell>& cells,
                      WriteRow writeRow) {
  const SQLHSTMT stmt = tracked.handle();
  bool any = false;
  for (;;) {
    const SQLRETURN rc = tracked.Fetch();
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) return std::unexpected(odbc::StatementError(stmt));
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (auto st = ReadCell(stmt, static_cast<SQLUSMALLINT>(c + 1), columns[c], cells[c]); !st) {
        return std::unexpected(st.error());
      }
    }
    any = true;
    if (auto st = writeRow(); !st) return std::unexpected(st.error());
  }
  return any;
}

}  // namespace

RowLayout::RowLayout(const std::vector<ColumnInfo>& columns) {
  // The last column of each name, in ascending byte order of the names (the
  // order of a row object's members).
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < columns.size(); ++i) order.push_back(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return columns[a].name < columns[b].name; });
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::size_t column = order[k];
    if (k + 1 < order.size() && columns[order[k + 1]].name == columns[column].name) continue;  // a later one wins
    std::string prefix(1, members_.empty() ? '{' : ',');
    codec::AppendJsonString(prefix, columns[column].name);
    prefix += ':';
    members_.push_back(Member{column, std::move(prefix)});
  }
}

Status RowLayout::Write(std::string& out, const std::vector<Cell>& cells) const {
  if (members_.empty()) {
    out += "{}";
    return Ok();
  }
  // A writer with no open container writes each value bare; the keys and
  // separators are the layout's.
  codec::JsonWriter w(out);
  for (const Member& member : members_) {
    out += member.prefix;
    if (auto st = WriteCell(w, cells[member.column]); !st) return st;
  }
  out += '}';
  return Ok();
}

std::size_t blockRowsFor(const std::vector<ColumnInfo>& columns) {
  std::size_t rowBytes = 0;
  for (const ColumnInfo& column : columns) {
    const SQLLEN width = boundWidth(column);
    if (width == 0) return 0;
    rowBytes += static_cast<std::size_t>(width) + sizeof(SQLLEN);
  }
  if (rowBytes == 0) return 0;
  return std::clamp<std::size_t>(kBlockBytes / rowBytes, 1, kMostBlockRows);
}

Result<bool> scanEachJson(TrackedStatement& stmt, const RowJsonSink& sink) {
  auto columns = describeColumns(stmt.handle());
  if (!columns) return std::unexpected(columns.error());
  const RowLayout layout(*columns);
  std::vector<Cell> cells(columns->size());
  std::string rowJson;
  const auto writeRow = [&]() -> Status {
    rowJson.clear();
    if (auto st = layout.Write(rowJson, cells); !st) return st;
    return sink(rowJson);
  };
  const std::size_t blockRows = blockRowsFor(*columns);
  auto any = blockRows > 0 ? readBlocks(stmt, *columns, blockRows, cells, writeRow)
                           : readEach(stmt, *columns, cells, writeRow);
  if (!any) return any;
  if (auto st = skipLaterResults(stmt); !st) return std::unexpected(st.error());
  return *any;
}

}  // namespace varlo::agent
