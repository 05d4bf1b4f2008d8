#pragma once
// How long the trail keeps its days: a number of days and a size in all,
// the oldest day going first. The day being written is never removed.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent/audit/trail_files.hpp"

namespace varlo::agent::audit {

struct Retention {
  int days = 365;
  std::uint64_t megabytes = 1024;
};

// Bounds a setting may take: at least one day and one megabyte.
inline constexpr int kMostRetentionDays = 100 * 366;
inline constexpr std::uint64_t kMostRetentionMegabytes = 1024 * 1024;
[[nodiscard]] Status CheckRetention(const Retention& retention);

struct PurgePlan {
  std::vector<DayFileInfo> remove;  // oldest first
  std::string reason;               // empty when nothing goes
};

// The days of `files` (oldest first) to remove on `today`: those more than
// `days` days old (today is the first of the days kept), then, while the
// rest takes more than `megabytes`, the oldest. The newest file stays.
PurgePlan PlanPurge(const std::vector<DayFileInfo>& files, Day today, const Retention& retention);

}  // namespace varlo::agent::audit

namespace varlo::agent::audit {

// The two words of "audit-retention DAYS MEGABYTES" as a setting: whole
// decimal numbers within the bounds above, or a message saying what is wrong.
[[nodiscard]] Result<Retention> ParseRetention(std::string_view days, std::string_view megabytes);

}  // namespace varlo::agent::audit
