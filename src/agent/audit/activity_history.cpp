/*
 * Rebuilds each instance's recent calls from the trail at start. Call records are collected newest
 * first, taken from the back of the day-file list and from each file's last line, up to kCapacity
 * per party. They are then handed to Restore oldest first, so the ring ends up in the order the
 * calls happened.
 */
#include "agent/audit/activity_history.hpp"

#include <algorithm>
#include <map>
#include <vector>

#include "agent/activity.hpp"
#include "agent/audit/audit_record.hpp"
#include "agent/audit/trail_files.hpp"

namespace varlo::agent::audit {

namespace {

constexpr std::size_t kMostFilesRead = 31;
constexpr std::uintmax_t kMostBytesRead = 64 * 1024 * 1024;

}  // namespace

void RestoreActivity(const std::filesystem::path& folder) {
  const auto files = ListDayFiles(folder);
  // Per instance its newest calls, newest first.
  std::map<std::string, std::vector<AuditRecord>> calls;
  std::size_t filesRead = 0;
  std::uintmax_t bytesRead = 0;
  for (auto it = files.rbegin(); it != files.rend(); ++it) {
    // The limits are checked before a file is read, so the first file that would pass 64 MB ends
    // the scan even if older, smaller files would fit.
    if (filesRead == kMostFilesRead || bytesRead + it->bytes > kMostBytesRead) break;
    ++filesRead;
    bytesRead += it->bytes;
    auto read = ReadLines(it->path);
    // An unreadable file is skipped but still counts toward both limits.
    if (!read) continue;
    for (auto line = read->lines.rbegin(); line != read->lines.rend(); ++line) {
      auto record = ParseRecordLine(*line);
      if (!record || record->event != event::kCall || record->partyID.empty()) continue;
      auto& kept = calls[record->partyID];
      // Once a party has kCapacity records, its older lines are still parsed and then dropped.
      if (kept.size() < ActivityLog::kCapacity) kept.push_back(std::move(*record));
    }
  }
  for (auto& [party, records] : calls) {
    auto log = ActivityFor(party);
    for (auto r = records.rbegin(); r != records.rend(); ++r) {
      const auto duration = std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::duration<double, std::milli>(r->durationMs.value_or(0)));
      CallFacts facts;
      // The start is the record's time minus its duration; a record without a duration counts as
      // 0.
      facts.at = std::chrono::time_point_cast<std::chrono::system_clock::duration>(r->time - duration);
      facts.method = r->method;
      facts.query = r->text;
      facts.duration = duration;
      facts.rows = r->rows;
      facts.replyBytes = r->replyBytes;
      facts.ok = r->outcome == outcome::kOk;
      const std::string error = r->outcome == outcome::kRefused && !r->rule.empty() && r->detail.empty()
                                    ? "refused: " + r->rule
                                    : r->detail;
      facts.error = error;
      log->Restore(facts);
    }
  }
}

}  // namespace varlo::agent::audit
