#include "agent/sql/running_statements.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace varlo::agent {

RunningStatements::RunningStatements(Cancel cancel)
    : cancel_(cancel ? std::move(cancel) : Cancel([](SQLHSTMT stmt) { SQLCancel(stmt); })) {}

RunningStatements::~RunningStatements() {
  if (watchdog_.joinable()) {
    watchdog_.request_stop();
    watchdog_.join();
  }
}

RunningStatements::Deadline RunningStatements::DeadlineAfter(std::chrono::milliseconds limit) {
  if (limit <= std::chrono::milliseconds::zero()) return Deadline::max();
  return std::chrono::steady_clock::now() + limit;
}

void RunningStatements::expire(Entry& entry) {
  entry.cancelled = true;
  entry.expired = true;
}

// Sleeps until the earliest deadline of a call under way, or for
// kCancelAgainAfter while a call whose deadline passed is still under way;
// then cancels the calls under way whose deadline has passed.
void RunningStatements::watch(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    const auto now = std::chrono::steady_clock::now();
    Deadline wake = Deadline::max();
    for (Entry* entry : underWay_) {
      if (entry->deadline == Deadline::max()) continue;
      if (entry->deadline <= now) {
        // Sent again while the call stays under way: the first cancel may
        // have come before the batch was on the wire.
        expire(*entry);
        cancel_(entry->stmt);
        wake = std::min<Deadline>(wake, now + kCancelAgainAfter);
      } else {
        wake = std::min(wake, entry->deadline);
      }
    }
    const std::uint64_t seen = deadlinesEntered_;
    const auto entered = [&] { return deadlinesEntered_ != seen; };
    if (wake == Deadline::max()) {
      deadlineChanged_.wait(lock, stop, entered);
    } else {
      deadlineChanged_.wait_until(lock, stop, wake, entered);
    }
  }
}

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
  if (cancelling_ || entry.cancelled) {
    entry.cancelled = true;
    return false;
  }
  if (entry.deadline != Deadline::max()) {
    if (entry.deadline <= std::chrono::steady_clock::now()) {
      expire(entry);
      return false;
    }
    if (!watchdog_.joinable()) {
      watchdog_ = std::jthread([this](std::stop_token stop) { watch(std::move(stop)); });
    }
    // The watchdog may be asleep until a later deadline.
    ++deadlinesEntered_;
    deadlineChanged_.notify_all();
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

std::string RunningStatements::reasonFor(const Entry& entry) const {
  std::lock_guard lock(mu_);
  if (entry.expired) return entry.expiredReason;
  return reason_;
}

bool TrackedStatement::expired() const {
  std::lock_guard lock(registry_->mu_);
  return entry_.expired;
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
