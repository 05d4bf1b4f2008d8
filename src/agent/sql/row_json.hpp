#pragma once
// Result rows written straight into JSON text as they are read, for replies
// that carry many rows: the same bytes that the row objects of row_reader
// give through the JSON writer, without building an object per row.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/sql/cell.hpp"
#include "agent/sql/row_reader.hpp"
#include "base/result.hpp"

namespace varlo::agent {

// Where a result's values stand in its written rows, worked out once per
// result: members in ascending byte order of their keys (a row object's
// order), one member per distinct name holding the value of the last column
// with that name, and each key written out already with its separator.
class RowLayout {
 public:
  explicit RowLayout(const std::vector<ColumnInfo>& columns);

  // Appends the row whose values are `cells`, one per column in result
  // order, as a JSON object.
  [[nodiscard]] Status Write(std::string& out, const std::vector<Cell>& cells) const;

 private:
  struct Member {
    std::size_t column;  // the cell written
    std::string prefix;  // '{' or ',', then the key and ':'
  };
  std::vector<Member> members_;
};

// Receives each row as the text of a JSON object; an error stops the
// reading and is returned.
using RowJsonSink = std::function<Status(std::string_view rowJson)>;

// Like scanEach, with each row handed on as JSON. A result whose columns
// all have a bounded size is fetched in blocks of rows into bound buffers;
// one with a long column (varchar(max), text, xml, ...) row by row.
[[nodiscard]] Result<bool> scanEachJson(TrackedStatement& stmt, const RowJsonSink& sink);

// The number of rows fetched at once for these columns, or 0 when they are
// read row by row (a column without a bound on its size).
std::size_t blockRowsFor(const std::vector<ColumnInfo>& columns);

}  // namespace varlo::agent
