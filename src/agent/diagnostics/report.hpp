#pragma once
// The diagnostics report: one row per check, each with its outcome, what was
// checked, what was found and what to do about it, and the two forms in
// which it leaves the agent: plain text and JSON.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varlo::diagnostics {

enum class Outcome { Ok, Warn, Fail };

// "OK", "WARN", "FAIL".
std::string_view OutcomeWord(Outcome outcome);

struct Row {
  std::string section;  // the area: "Messaging", "Storage", "Instance", ...
  std::string subject;  // what was checked
  Outcome outcome = Outcome::Ok;
  std::string found;    // what was found
  std::string hint;     // how to fix it; empty when there is nothing to do
  std::int64_t millis = 0;  // how long the check took
};

struct Report {
  std::string build;  // the agent's build version
  std::chrono::system_clock::time_point at;  // when the checks started
  std::int64_t millis = 0;                   // how long they took together
  std::vector<Row> rows;

  int Count(Outcome outcome) const;
  // The worst outcome of any row (OK for none).
  Outcome Overall() const;
};

// The worse of two outcomes.
Outcome Worse(Outcome a, Outcome b);

// The report as text, one block per row:
//   [FAIL] Messaging: nats://host:4222
//          found: ...
//          fix:   ...
std::string ReportText(const Report& report);

// The report as one JSON object: "at" (RFC 3339, UTC), "build", "millis",
// "summary" {"ok", "warn", "fail"} and "rows", each with "section",
// "subject", "outcome", "found", "hint" and "millis".
std::string ReportJson(const Report& report);

// Replaces every occurrence of each secret (texts shorter than four
// characters excepted, which would match everywhere) in the rows' texts by
// "***": a last guard that no password reaches a report, whatever a driver or
// server put into an error message.
void RedactSecrets(Report& report, const std::vector<std::string>& secrets);

}  // namespace varlo::diagnostics
