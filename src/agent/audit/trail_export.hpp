#pragma once
// The trail's records of a period for the site's own tools: as CSV (one row
// a record, a header first) or as JSON lines (the records exactly as stored,
// so that their chain can still be checked).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "agent/audit/trail_files.hpp"
#include "base/result.hpp"

namespace varlo::agent::audit {

enum class ExportFormat { Csv, JsonLines };
// "csv" or "jsonl".
std::optional<ExportFormat> ParseExportFormat(std::string_view text);

struct ExportRange {
  Day from;  // UTC days, both included
  Day to;
  std::string partyID;  // only this instance's records; every record when empty
};

// Hands the export to `sink` piece by piece; a sink's failure ends it.
[[nodiscard]] Status ExportTrail(const std::filesystem::path& folder, const ExportRange& range, ExportFormat format,
                                 const std::function<Status(std::string_view)>& sink);

// One CSV field: quoted when it holds a comma, quote or line break; a text
// that a spreadsheet would take for a formula (first character "=", "+",
// "-", "@", tab or carriage return) gets a leading apostrophe.
std::string CsvField(std::string_view text);

}  // namespace varlo::agent::audit
