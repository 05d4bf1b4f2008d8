/*
 * Validates and parses retention settings, and works out which day files a purge removes.
 * PlanPurge only plans: it takes the files oldest first and returns those to delete with a reason,
 * and its caller does the deleting. CheckRetention holds the bounds, and ParseRetention applies
 * them to the parsed words.
 */
#include "agent/audit/retention.hpp"

#include <algorithm>
#include <optional>

namespace varlo::agent::audit {

Status CheckRetention(const Retention& r) {
  if (r.days < 1 || r.days > kMostRetentionDays) {
    return Fail("retention days must be between 1 and " + std::to_string(kMostRetentionDays));
  }
  if (r.megabytes < 1 || r.megabytes > kMostRetentionMegabytes) {
    return Fail("retention megabytes must be between 1 and " + std::to_string(kMostRetentionMegabytes));
  }
  return Ok();
}

// Age is applied first, then size over what age left. With days 3 and today D, firstKept is D−2,
// so D−2, D−1 and D stay and older files go; days 1 keeps only today. The last file is never
// removed, even when it alone is older or larger than allowed. With fewer than two files nothing
// is planned.
PurgePlan PlanPurge(const std::vector<DayFileInfo>& files, Day today, const Retention& r) {
  PurgePlan plan;
  if (files.size() < 2) return plan;
  const Day firstKept = today - std::chrono::days(r.days - 1);
  std::size_t next = 0;
  const std::size_t last = files.size() - 1;  // never removed
  while (next < last && files[next].day < firstKept) plan.remove.push_back(files[next++]);
  if (!plan.remove.empty()) plan.reason = "older than " + std::to_string(r.days) + (r.days == 1 ? " day" : " days");
  std::uintmax_t total = 0;
  for (std::size_t i = next; i < files.size(); ++i) total += files[i].bytes;
  // With megabytes 1 the limit is 1048576 bytes. At most 1024*1024 megabytes makes the product
  // 2^40, which fits easily.
  const std::uintmax_t limit = static_cast<std::uintmax_t>(r.megabytes) * 1024 * 1024;
  bool oversize = false;
  while (next < last && total > limit) {
    total -= files[next].bytes;
    plan.remove.push_back(files[next++]);
    oversize = true;
  }
  // When both rules removed files, the reason reads, for example, "older than 3 days and over 1
  // MB".
  if (oversize) {
    const std::string size = "over " + std::to_string(r.megabytes) + " MB";
    plan.reason = plan.reason.empty() ? size : plan.reason + " and " + size;
  }
  return plan;
}

}  // namespace varlo::agent::audit

namespace varlo::agent::audit {

namespace {

// At most 12 digits keeps n below 10^12, so the multiplication cannot overflow.
std::optional<std::uint64_t> wholeNumber(std::string_view text) {
  if (text.empty() || text.size() > 12) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

}  // namespace

Result<Retention> ParseRetention(std::string_view days, std::string_view megabytes) {
  const auto d = wholeNumber(days);
  if (!d) return Fail("retention days must be a whole number, not \"" + std::string(days) + "\"");
  const auto mb = wholeNumber(megabytes);
  if (!mb) return Fail("retention megabytes must be a whole number, not \"" + std::string(megabytes) + "\"");
  Retention r;
  // The count is clamped to one past the largest allowed before the cast to int. A huge count such
  // as 999999999999 then fails CheckRetention instead of wrapping into range.
  r.days = static_cast<int>(std::min<std::uint64_t>(*d, static_cast<std::uint64_t>(kMostRetentionDays) + 1));
  r.megabytes = *mb;
  if (auto st = CheckRetention(r); !st) return std::unexpected(st.error());
  return r;
}

}  // namespace varlo::agent::audit
