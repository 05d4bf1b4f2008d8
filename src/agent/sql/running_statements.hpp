#pragma once
// The statements running on one pool's connections, so that they can be
// cancelled from another thread when the agent stops: a long query then
// neither holds the stop up nor keeps the database busy afterwards.
//
// A statement is registered for exactly as long as one of its driver calls
// that wait for the server runs: executing the batch, fetching rows, moving
// to the next result (TrackedStatement::Call). SQLCancel is meant for such a
// call under way on another thread; between calls the owning thread works
// on the handle (reading values and diagnostics, freeing it), where a cancel
// from elsewhere must not reach: unixODBC, for one, clears the statement's
// diagnostic records on entering SQLCancel, under no lock of its own. The registry's lock is held around entering
// and leaving a call and around every cancel, so a handle is never cancelled
// once its call has returned, let alone after it was freed.
//
// CancelAll cancels every call under way and refuses every later one; a
// statement that had a call cancelled or refused reports itself cancelled,
// whatever the driver answered (a driver may end a cancelled fetch as if the
// rows had run out). A cancel sent in the instant before the driver has put
// the batch on the wire can be lost, since it has nothing to cancel yet:
// CancelAll sends it again to calls still under way until they return, for a
// bounded time.
//
// A statement may also carry a deadline of its own: a watchdog thread of the
// registry cancels its call under way once the deadline passes (again every
// kCancelAgainAfter until the call returns), and refuses its later calls, so
// that it reports itself cancelled with its own reason. The watchdog starts
// with the first statement that has a deadline and ends with the registry.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "agent/sql/odbc.hpp"

namespace varlo::agent {

class TrackedStatement;

class RunningStatements {
 public:
  // How long a cancelled call may stay under way before it is cancelled again.
  static constexpr std::chrono::milliseconds kCancelAgainAfter{100};

  // Stops the driver call under way on a statement: SQLCancel, unless a test
  // puts something in its place.
  using Cancel = std::function<void(SQLHSTMT)>;
  explicit RunningStatements(Cancel cancel = {});
  ~RunningStatements();
  RunningStatements(const RunningStatements&) = delete;
  RunningStatements& operator=(const RunningStatements&) = delete;

  using Deadline = std::chrono::steady_clock::time_point;
  // The deadline of a statement that runs for at most `limit` from now;
  // none (Deadline::max()) for a zero limit.
  static Deadline DeadlineAfter(std::chrono::milliseconds limit);

  // Cancels every call under way and refuses the later ones; `reason` is
  // what the cancelled statements report. Then waits until the cancelled
  // calls have returned, cancelling those still under way again every
  // kCancelAgainAfter, for at most `limit`. False when a call was still under
  // way at the limit. Calling it again only waits again.
  bool CancelAll(std::string reason, std::chrono::milliseconds limit);
  // Whether CancelAll was called, and the reason it was given.
  bool Cancelled() const;
  std::string Reason() const;

 private:
  friend class TrackedStatement;
  struct Entry {
    SQLHSTMT stmt;
    Deadline deadline = Deadline::max();  // none by default
    std::string expiredReason;            // what it reports when its deadline ended it
    bool cancelled = false;  // under mu_
    bool expired = false;    // under mu_: cancelled by its own deadline
  };

  // False, with the entry marked cancelled, once CancelAll was called.
  bool enterCall(Entry& entry);
  void leaveCall(Entry& entry);
  bool cancelled(const Entry& entry) const;
  void cancelUnderWay();  // with mu_ held
  std::string reasonFor(const Entry& entry) const;
  void watch(std::stop_token stop);
  // Marks an entry whose deadline has passed; with mu_ held.
  static void expire(Entry& entry);

  const Cancel cancel_;
  mutable std::mutex mu_;
  std::condition_variable callLeft_;
  std::vector<Entry*> underWay_;  // the statements whose call runs now
  bool cancelling_ = false;
  std::string reason_;
  std::condition_variable_any deadlineChanged_;
  std::uint64_t deadlinesEntered_ = 0;  // calls with a deadline entered so far
  std::jthread watchdog_;  // started with the first deadline; last member: stops first
};

// A statement whose calls that wait for the server go through a registry.
class TrackedStatement {
 public:
  TrackedStatement(RunningStatements& registry, SQLHSTMT stmt)
      : registry_(&registry), entry_{stmt, RunningStatements::Deadline::max(), {}} {}
  // With a deadline: a call under way at `deadline` is cancelled, a later
  // one refused, and the statement reports `expiredReason`.
  TrackedStatement(RunningStatements& registry, SQLHSTMT stmt, RunningStatements::Deadline deadline,
                   std::string expiredReason)
      : registry_(&registry), entry_{stmt, deadline, std::move(expiredReason)} {}
  // Moved only between calls, when the registry holds no reference to it.
  TrackedStatement(TrackedStatement&&) noexcept = default;
  TrackedStatement& operator=(TrackedStatement&&) = delete;

  SQLHSTMT handle() const { return entry_.stmt; }

  // Runs `call`, a driver call on the statement that may wait for the
  // server, as a call under way. A call refused because the registry was
  // cancelled does not reach the driver and returns SQL_ERROR.
  template <class F>
  SQLRETURN Call(F&& call) {
    if (!registry_->enterCall(entry_)) return SQL_ERROR;
    const SQLRETURN rc = call();
    registry_->leaveCall(entry_);
    return rc;
  }
  SQLRETURN ExecDirect(std::string_view text);
  SQLRETURN Fetch();
  SQLRETURN MoreResults();

  // Whether a call of this statement was cancelled or refused: its results
  // are then incomplete, whatever the driver answered.
  bool cancelled() const { return registry_->cancelled(entry_); }
  // What a cancelled statement reports: its own deadline's reason when that
  // ended it, else the registry's.
  std::string reason() const { return registry_->reasonFor(entry_); }
  // Whether its own deadline ended it.
  bool expired() const;

 private:
  RunningStatements* registry_;
  RunningStatements::Entry entry_;
};

}  // namespace varlo::agent
