#include "agent/sql/running_statements.hpp"

#include <algorithm>
#include <utility>

namespace varlo::agent {

RunningStatements::RunningStatements(Cancel cancel)
    : cancel_(cancel ? std::move(cancel) : Cancel([](SQLHSTMT stmt) { SQLCancel(stmt); })) {}

bool RunningStatements::CancelAll(std::string reason, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(mu_);
  if (!cancelling_) {
    cancelling_ = true;
    reason_ = std::move(reason);
  }
  const auto underWay = [this] { return !underWay_.empty(); };
  // Calls entered before the first pass; no call enters after it.
  cancelUnderWay();
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return !underWay();
    if (callLeft_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(kCancelAgainAfter, deadline - now),
                           [&] { return !underWay(); })) {
      return true;
    }
    cancelUnderWay();
  }
}

void RunningStatements::cancelUnderWay() {
  for (Entry* entry : underWay_) {
    entry->cancelled = true;
    cancel_(entry->stmt);
  }
}

bool RunningStatements::Cancelled() const {
  std::lock_guard lock(mu_);
  return cancelling_;
}

std::string RunningStatements::Reason() const {
  std::lock_guard lock(mu_);
  return reason_;
}

bool RunningStatements::enterCall(Entry& entry) {
  std::lock_guard lock(mu_);
  if (cancelling_) {
    entry.cancelled = true;
    return false;
  }
  underWay_.push_back(&entry);
  return true;
}

void RunningStatements::leaveCall(Entry& entry) {
  std::lock_guard lock(mu_);
  std::erase(underWay_, &entry);
  callLeft_.notify_all();
}

bool RunningStatements::cancelled(const Entry& entry) const {
  std::lock_guard lock(mu_);
  return entry.cancelled;
}

SQLRETURN TrackedStatement::ExecDirect(std::string_view text) {
  return Call([&] { return odbc::ExecDirect(entry_.stmt, text); });
}

SQLRETURN TrackedStatement::Fetch() {
  return Call([&] { return SQLFetch(entry_.stmt); });
}

SQLRETURN TrackedStatement::MoreResults() {
  return Call([&] { return SQLMoreResults(entry_.stmt); });
}

}  // namespace varlo::agent
