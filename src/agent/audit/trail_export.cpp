/*
 * Streams the records of chosen UTC days from the trail folder to a caller's sink. The output is
 * either CSV rows built field by field from each parsed record, or the stored JSON lines
 * unchanged. ExportTrail walks ListDayFiles oldest first, reads each file with ReadLines, and
 * filters by day and by instance. It hands the result on in pieces of about a megabyte, and
 * CsvField quotes and neutralises every CSV field.
 */
#include "agent/audit/trail_export.hpp"

#include <cstdio>
#include <iterator>

#include "agent/audit/audit_record.hpp"

namespace varlo::agent::audit {

namespace {

// The column order must match the fields array in csvRow, 21 each; a column added to one must be
// added to the other at the same place.
constexpr const char* kCsvHeader =
    "seq,time,event,party_id,method,subject,outcome,rule,rows,reply_bytes,duration_ms,started_seq,text,text_cut,"
    "detail,account,old,new,from,to,prev\r\n";

std::string countText(const std::optional<std::uint64_t>& n) { return n ? std::to_string(*n) : std::string(); }

// An unset count or duration becomes an empty field. A duration of 12.5 ms is written as "12.500",
// and textCut as "true" or empty.
std::string csvRow(const AuditRecord& r) {
  std::string duration;
  if (r.durationMs) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", *r.durationMs);
    duration = text;
  }
  const std::string fields[] = {std::to_string(r.seq), UtcTimeText(r.time), r.event, r.partyID, r.method, r.subject,
                                r.outcome, r.rule, countText(r.rows), countText(r.replyBytes), duration,
                                countText(r.startedSeq), r.text, r.textCut ? "true" : "", r.detail, r.account,
                                r.oldValue, r.newValue, r.fromVersion, r.toVersion, r.prev};
  std::string row;
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    if (i > 0) row += ',';
    row += CsvField(fields[i]);
  }
  row += "\r\n";
  return row;
}

}  // namespace

std::optional<ExportFormat> ParseExportFormat(std::string_view text) {
  if (text == "csv") return ExportFormat::Csv;
  if (text == "jsonl") return ExportFormat::JsonLines;
  return std::nullopt;
}

// "-5" gives '-5 and "a,b" gives "a,b" in quotes. The apostrophe goes in before the quoting test,
// so "=1,2" gives the quoted field "'=1,2". Inner quotes are doubled: say "hi" becomes "say
// ""hi""" in quotes.
std::string CsvField(std::string_view text) {
  std::string value;
  if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' || text[0] == '\t' ||
                        text[0] == '\r')) {
    value = "'";
  }
  value += text;
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string quoted = "\"";
  for (const char c : value) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

// The CSV header is sent even when no record matches. A folder that cannot be listed yields no day
// files, so the export is then just the header, or nothing for JSON lines.
Status ExportTrail(const std::filesystem::path& folder, const ExportRange& range, ExportFormat format,
                   const std::function<Status(std::string_view)>& sink) {
  if (range.from > range.to) return Fail("the period ends before it begins");
  if (format == ExportFormat::Csv) {
    if (auto st = sink(kCsvHeader); !st) return st;
  }
  for (const auto& f : ListDayFiles(folder)) {
    if (f.day < range.from || f.day > range.to) continue;
    auto read = ReadLines(f.path);
    if (!read) return Wrap("failed to read the audit trail", read.error());
    std::string out;
    for (std::size_t i = 0; i < read->lines.size(); ++i) {
      // The last line of a file that was cut short is an incomplete record and is left out.
      if (read->cutShort && i + 1 == read->lines.size()) break;
      auto record = ParseRecordLine(read->lines[i]);
      // A line that does not parse is left out without a word; VerifyTrail is what reports such
      // lines.
      if (!record) continue;
      if (!range.partyID.empty() && record->partyID != range.partyID) continue;
      if (format == ExportFormat::Csv) {
        out += csvRow(*record);
      } else {
        // The stored line is passed on as it is, not the record written again, so each line's
        // SHA-256 still equals the prev of the line after it.
        out += read->lines[i];
        out += '\n';
      }
      // Handing the text on at 1 MiB bounds the memory a large day takes. A failure from the sink
      // ends the export with that status.
      if (out.size() >= 1024 * 1024) {
        if (auto st = sink(out); !st) return st;
        out.clear();
      }
    }
    if (!out.empty()) {
      if (auto st = sink(out); !st) return st;
    }
  }
  return Ok();
}

}  // namespace varlo::agent::audit
