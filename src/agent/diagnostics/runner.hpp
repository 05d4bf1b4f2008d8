#pragma once
// The runner under RunAll: one task per check, all with the same deadline.
// A task still busy when the rows are collected is reported as timed out
// and left to end by itself: it keeps alive only the state it shares with
// the runner, never the caller's.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "agent/diagnostics/report.hpp"
#include "platform/tcp_probe.hpp"

namespace varlo::diagnostics {

struct Job {
  std::string section;  // for the rows that leave it empty, and a time-out's row
  std::string subject;
  // Owns everything it uses (copies, not references to the caller's state).
  std::function<std::vector<Row>(platform::ProbeClock::time_point deadline)> run;
};

struct JobsResult {
  std::vector<Row> rows;  // in job order
  std::int64_t millis = 0;
};

// Runs the jobs at once with the deadline `checkTimeout` from now; collects
// what they returned by then (plus a short grace for checks that end at their
// deadline), never later than `totalTimeout` from now.
JobsResult RunJobs(std::vector<Job> jobs, std::chrono::milliseconds checkTimeout,
                   std::chrono::milliseconds totalTimeout);

}  // namespace varlo::diagnostics
