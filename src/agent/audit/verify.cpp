/*
 * Walks every day file oldest first as one chain, checking each record against the one before it
 * across file boundaries. It stops at the first mismatch and reports its file, its line and a
 * reason saying what seems to have been done to the trail. Two checks need the whole walk and come
 * after it: the first record's prev must be the genesis hash or an anchor that a purge record
 * named, and the record the head file names must be reached and must hash to the head's value.
 */
#include "agent/audit/verify.hpp"

#include <set>

#include "agent/audit/audit_record.hpp"
#include "agent/audit/audit_trail.hpp"
#include "agent/audit/trail_files.hpp"

namespace varlo::agent::audit {

namespace {

// Takes the report by value, so the file and record counts gathered so far stay in what is
// returned.
VerifyReport mismatch(VerifyReport report, const std::filesystem::path& file, std::uint64_t line, std::string reason) {
  report.ok = false;
  report.file = file;
  report.line = line;
  report.reason = std::move(reason);
  return report;
}

// range(8, 8) gives "record 8"; range(8, 9) gives "records 8 to 9".
std::string range(std::uint64_t from, std::uint64_t to) {
  return from == to ? "record " + std::to_string(from) : "records " + std::to_string(from) + " to " + std::to_string(to);
}

}  // namespace

VerifyReport VerifyTrail(const std::filesystem::path& folder) {
  VerifyReport report;
  const auto files = ListDayFiles(folder);
  report.files = files.size();
  // When the head cannot be read, the head checks after the walk are skipped.
  const auto head = ReadTrailHead(folder);

  std::set<std::string> anchors;  // hashes purges say the oldest kept record follows
  std::string firstPrev;
  std::filesystem::path firstFile;
  std::string prevHash;
  std::uint64_t prevSeq = 0;
  std::filesystem::path prevFile;
  std::uint64_t prevLine = 0;
  bool any = false;
  // Where the record the head names is, and its hash.
  std::filesystem::path headFile;
  std::uint64_t headLine = 0;
  std::string headHash;

  for (const auto& f : files) {
    auto read = ReadLines(f.path);
    if (!read) return mismatch(report, f.path, 0, read.error().message);
    for (std::size_t i = 0; i < read->lines.size(); ++i) {
      const std::uint64_t lineNo = i + 1;
      const std::string& line = read->lines[i];
      // A cut-off last line fails the check here, whereas export skips such a line.
      if (read->cutShort && i + 1 == read->lines.size()) {
        return mismatch(report, f.path, lineNo, "the file ends in the middle of this record (truncated)");
      }
      auto record = ParseRecordLine(line);
      if (!record) return mismatch(report, f.path, lineNo, "not a record (" + record.error().message + "): changed");
      // The first record's link is only noted here. It is judged after the walk, because the purge
      // record naming it as an anchor comes later in the chain.
      if (!any) {
        firstPrev = record->prev;
        firstFile = f.path;
      } else if (record->prev != prevHash) {
        if (record->seq > prevSeq + 1) {
          return mismatch(report, f.path, lineNo,
                          range(prevSeq + 1, record->seq - 1) + " missing before this record: removed");
        }
        if (record->seq == prevSeq + 1) {
          return mismatch(report, prevFile, prevLine,
                          "record " + std::to_string(prevSeq) +
                              " was changed: its SHA-256 is not the one the next record carries");
        }
        return mismatch(report, f.path, lineNo, "does not follow the record before it: changed");
      } else if (record->seq != prevSeq + 1) {
        return mismatch(report, f.path, lineNo,
                        "sequence number " + std::to_string(record->seq) + " where " + std::to_string(prevSeq + 1) +
                            " was expected: changed");
      }
      if (record->event == event::kPurge && !record->anchor.empty()) anchors.insert(record->anchor);
      any = true;
      // The hash covers the raw line as stored, which is what the next record's prev must hold.
      prevHash = LineHash(line);
      prevSeq = record->seq;
      prevFile = f.path;
      prevLine = lineNo;
      // Only where the head's record lies is noted here; it is compared once the walk has
      // finished.
      if (head && record->seq == head->seq) {
        headFile = f.path;
        headLine = lineNo;
        headHash = prevHash;
      }
      ++report.records;
    }
  }
  if (!any) return report;
  if (firstPrev != kGenesisHash && !anchors.contains(firstPrev)) {
    return mismatch(report, firstFile, 1,
                    "the first record follows one that is not there and that no purge removed: earlier records "
                    "removed");
  }
  if (head) {
    // If the last record is 40 and the head names 42, records 41 to 42 were cut off the end. The
    // mismatch is reported at the line after the last one.
    if (head->seq > prevSeq) {
      return mismatch(report, prevFile, prevLine + 1,
                      range(prevSeq + 1, head->seq) + " missing at the end of the trail: truncated");
    }
    // headFile stays empty when no record carries the head's seq, and then there is no hash to
    // compare.
    if (!headFile.empty() && headHash != head->hash) {
      return mismatch(report, headFile, headLine,
                      "record " + std::to_string(head->seq) + " was changed: its SHA-256 is not the one the head holds");
    }
  }
  return report;
}

}  // namespace varlo::agent::audit
