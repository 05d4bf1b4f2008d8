/*
 * Tracks the driver calls under way so that another thread can cancel them. TrackedStatement::Call
 * brackets each call with enterCall and leaveCall, which add and remove its Entry under mu_. A
 * cancel is decided under mu_ by raising the entry's cancelsOut (pinUnderWay, WakeAt) and sent
 * without the lock by sendCancels. leaveCall blocks on callLeft_ until that count is zero again,
 * so the entry and its handle outlive every cancel aimed at them. BeginCancelAll sets cancelling_,
 * which makes enterCall refuse later calls, and AwaitCancelled resends cancels every
 * kCancelAgainAfter until the calls have left or the deadline passes.
 */
#include "agent/sql/running_statements.hpp"

#include <algorithm>
#include <utility>

namespace varlo::agent {

RunningStatements::RunningStatements(Cancel cancel)
    : cancel_(cancel ? std::move(cancel) : Cancel([](SQLHSTMT stmt) { SQLCancel(stmt); })) {}

RunningStatements::~RunningStatements() { ForgetDeadlines(*this); }

RunningStatements::Deadline RunningStatements::DeadlineAfter(std::chrono::milliseconds limit) {
  return DeadlineAfter(limit, std::chrono::steady_clock::now());
}

RunningStatements::Deadline RunningStatements::DeadlineAfter(std::chrono::milliseconds limit, Deadline from) {
  // A negative limit is treated like zero: no deadline.
  if (limit <= std::chrono::milliseconds::zero()) return Deadline::max();
  // Compared in the clock's own unit: a limit past what the clock can count
  // from `from` is as good as none.
  const auto room = Deadline::max() - from;
  // Example: with from = max minus 5 ms and limit = 10 s, room truncates to 5 ms, which is at most
  // the limit, so the result is max rather than an overflowed time point.
  if (std::chrono::duration_cast<std::chrono::milliseconds>(room) <= limit) return Deadline::max();
  return from + std::chrono::duration_cast<Deadline::duration>(limit);
}

void RunningStatements::expire(Entry& entry) {
  entry.cancelled = true;
  entry.expired = true;
}

std::vector<RunningStatements::Entry*> RunningStatements::pinUnderWay() {
  std::vector<Entry*> pinned;
  for (Entry* entry : underWay_) {
    entry->cancelled = true;
    ++entry->cancelsOut;
    pinned.push_back(entry);
  }
  return pinned;
}

// The pinned entries cannot leave their call (leaveCall waits for their
// cancels), so their handles are alive until the count drops.
void RunningStatements::sendCancels(const std::vector<Entry*>& pinned) {
  // With nothing pinned there is nothing to send or decrement, so mu_ is not taken.
  if (pinned.empty()) return;
  for (Entry* entry : pinned) cancel_(entry->stmt);
  std::lock_guard lock(mu_);
  // Each decrement matches the increment made when the entry was pinned; notify_all wakes any
  // leaveCall held on this count.
  for (Entry* entry : pinned) --entry->cancelsOut;
  callLeft_.notify_all();
}

RunningStatements::Deadline RunningStatements::WakeAt(Deadline now) {
  std::vector<Entry*> pinned;
  Deadline wake = Deadline::max();
  {
    std::lock_guard lock(mu_);
    for (Entry* entry : underWay_) {
      // Entries without a deadline never affect the wake time.
      if (entry->deadline == Deadline::max()) continue;
      if (entry->deadline <= now) {
        // Sent again while the call stays under way: the first cancel may
        // have come before the batch was on the wire.
        expire(*entry);
        ++entry->cancelsOut;
        pinned.push_back(entry);
        // An overdue call is revisited kCancelAgainAfter from now, so its cancel is resent every
        // 100 ms for as long as it stays under way.
        wake = std::min<Deadline>(wake, now + kCancelAgainAfter);
      } else {
        wake = std::min(wake, entry->deadline);
      }
    }
  }
  sendCancels(pinned);
  return wake;
}

void RunningStatements::BeginCancelAll(std::string reason) {
  std::vector<Entry*> pinned;
  std::vector<std::shared_ptr<StatementTask>> waiting;
  {
    std::lock_guard lock(mu_);
    // Only the first call records its reason; a repeated call only pins and cancels the calls
    // still under way again.
    if (!cancelling_) {
      cancelling_ = true;
      reason_ = std::move(reason);
    }
    // Calls entered before this pass; no call enters after it.
    pinned = pinUnderWay();
    // Copied under mu_ so that each task's own lock is taken below without mu_ held.
    waiting = waiting_;
  }
  // The callers waiting in RunBounded now wait kGrace at most.
  for (const auto& task : waiting) {
    std::lock_guard lock(task->mu);
    task->stopped = true;
    task->cv.notify_all();
  }
  sendCancels(pinned);
}

bool RunningStatements::AwaitCancelled(Deadline until) {
  for (;;) {
    std::vector<Entry*> pinned;
    {
      std::unique_lock lock(mu_);
      const auto underWay = [this] { return !underWay_.empty(); };
      const auto now = std::chrono::steady_clock::now();
      if (now >= until) return !underWay();
      // Waits at most kCancelAgainAfter at a time and returns true as soon as no call is under
      // way.
      if (callLeft_.wait_until(lock, std::min<Deadline>(until, now + kCancelAgainAfter),
                               [&] { return !underWay(); })) {
        return true;
      }
      if (std::chrono::steady_clock::now() >= until) return !underWay();
      // Calls still under way after the wait get another cancel, and then the loop waits again.
      pinned = pinUnderWay();
    }
    sendCancels(pinned);
  }
}

bool RunningStatements::CancelAll(std::string reason, std::chrono::milliseconds limit) {
  const Deadline until = DeadlineAfter(limit);
  BeginCancelAll(std::move(reason));
  return AwaitCancelled(until);
}

bool RunningStatements::Cancelled() const {
  std::lock_guard lock(mu_);
  return cancelling_;
}

std::string RunningStatements::Reason() const {
  std::lock_guard lock(mu_);
  return reason_;
}

bool RunningStatements::RunBounded(const std::shared_ptr<StatementTask>& task, std::function<void()> work,
                                   Deadline giveUpAt, const std::string& what) {
  {
    std::lock_guard lock(mu_);
    waiting_.push_back(task);
    // Registering the task and checking cancelling_ under one lock means BeginCancelAll either
    // finds it in waiting_ or this check sees cancelling_; either way the wait is capped at
    // kGrace.
    if (cancelling_) {
      std::lock_guard taskLock(task->mu);
      task->stopped = true;
    }
  }
  PostStatementWork(task, std::move(work));
  bool done = false;
  {
    std::unique_lock lock(task->mu);
    bool stopSeen = false;
    Deadline until = giveUpAt;
    for (;;) {
      if (task->done) break;
      if (task->stopped && !stopSeen) {
        stopSeen = true;
        // The grace is counted from when the stop is first seen, and it can only shorten giveUpAt,
        // never extend it.
        until = std::min(until, DeadlineAfter(kGrace));
      }
      if (std::chrono::steady_clock::now() >= until) break;
      if (until == Deadline::max()) {
        // With no bound at all, waits without a timeout for done or stopped.
        task->cv.wait(lock);
      } else {
        task->cv.wait_until(lock, until);
      }
    }
    done = task->done;
    if (!done) LeaveStatementThreadBehind(task, what);
  }
  std::lock_guard lock(mu_);
  std::erase(waiting_, task);
  return done;
}

bool RunningStatements::enterCall(Entry& entry) {
  {
    std::lock_guard lock(mu_);
    // A refused call still marks the entry cancelled, so the statement reports itself cancelled
    // although the driver never ran.
    if (cancelling_ || entry.cancelled) {
      entry.cancelled = true;
      return false;
    }
    // A deadline that has already passed refuses the call and marks it expired, so reasonFor gives
    // expiredReason.
    if (entry.deadline != Deadline::max() && entry.deadline <= std::chrono::steady_clock::now()) {
      expire(entry);
      return false;
    }
    underWay_.push_back(&entry);
  }
  if (entry.deadline != Deadline::max()) WatchDeadline(*this, entry.deadline);
  return true;
}

void RunningStatements::leaveCall(Entry& entry) {
  std::unique_lock lock(mu_);
  // A cancel on its way to this call must return before the owner uses the
  // handle again.
  callLeft_.wait(lock, [&] { return entry.cancelsOut == 0; });
  std::erase(underWay_, &entry);
  callLeft_.notify_all();
}

void RunningStatements::setDeadline(Entry& entry, Deadline deadline) {
  bool underWay = false;
  {
    std::lock_guard lock(mu_);
    entry.deadline = deadline;
    underWay = std::find(underWay_.begin(), underWay_.end(), &entry) != underWay_.end();
  }
  // Only a call under way needs the watchdog now; a later call registers the deadline in
  // enterCall.
  if (underWay && deadline != Deadline::max()) WatchDeadline(*this, deadline);
}

bool RunningStatements::cancelled(const Entry& entry) const {
  std::lock_guard lock(mu_);
  return entry.cancelled;
}

std::string RunningStatements::reasonFor(const Entry& entry) const {
  std::lock_guard lock(mu_);
  // An entry its own deadline ended keeps its own reason even after CancelAll.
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
