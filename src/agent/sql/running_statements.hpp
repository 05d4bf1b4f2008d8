#pragma once
// The statements running on one pool's connections, so that they can be
// cancelled from another thread when the agent stops or their deadline
// passes: a long query then neither holds the stop up nor keeps the
// database busy afterwards.
//
// A statement is registered for exactly as long as one of its driver calls
// that wait for the server runs: executing the batch, fetching rows, moving
// to the next result (TrackedStatement::Call). SQLCancel is meant for such a
// call under way on another thread; between calls the owning thread works
// on the handle (reading values and diagnostics, freeing it), where a cancel
// from elsewhere must not reach: unixODBC, for one, clears the statement's
// diagnostic records on entering SQLCancel, under no lock of its own. So a
// cancel is sent only to a call under way, and the call is held from
// leaving until every cancel sent to it has returned; the registry's lock
// itself is never held while a cancel goes out, so a cancel that waits on
// the network holds up no other statement's start or end.
//
// CancelAll cancels every call under way and refuses every later one; a
// statement that had a call cancelled or refused reports itself cancelled,
// whatever the driver answered (a driver may end a cancelled fetch as if the
// rows had run out). A cancel sent in the instant before the driver has put
// the batch on the wire can be lost, since it has nothing to cancel yet:
// CancelAll sends it again to calls still under way until they return, for a
// bounded time.
//
// A statement may also carry a deadline of its own: the process's one
// watchdog (DeadlineWatch) wakes the registry then, which cancels the call
// under way (again every kCancelAgainAfter until it returns) and refuses its
// later calls, so that it reports itself cancelled with its own reason.
//
// RunBounded runs a statement's work on a statement thread and answers its
// caller by a bound that does not depend on the database: when the work
// ends, at the caller's own bound, or kGrace after CancelAll, whichever
// comes first. A thread whose driver call does not return by then is left
// behind (StatementThreadsLeftBehind), never joined.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "agent/sql/deadline_watch.hpp"
#include "agent/sql/odbc.hpp"
#include "agent/sql/statement_threads.hpp"

namespace varlo::agent {

class TrackedStatement;

class RunningStatements : private DeadlineWatched {
 public:
  // How long a cancelled call may stay under way before it is cancelled again.
  static constexpr std::chrono::milliseconds kCancelAgainAfter{100};
  // How long a caller waits past its own bound's cancel, or past CancelAll,
  // for the driver to give its statement back.
  static constexpr std::chrono::seconds kGrace{2};

  // Stops the driver call under way on a statement: SQLCancel, unless a test
  // puts something in its place.
  using Cancel = std::function<void(SQLHSTMT)>;
  explicit RunningStatements(Cancel cancel = {});
  ~RunningStatements();
  RunningStatements(const RunningStatements&) = delete;
  RunningStatements& operator=(const RunningStatements&) = delete;

  using Deadline = std::chrono::steady_clock::time_point;
  // The deadline of a statement that runs for at most `limit` from `from`
  // (now); none (Deadline::max()) for a zero limit. Saturates: a limit too
  // large for the clock is no deadline rather than one in the past.
  static Deadline DeadlineAfter(std::chrono::milliseconds limit);
  static Deadline DeadlineAfter(std::chrono::milliseconds limit, Deadline from);

  // Cancels every call under way and refuses the later ones; `reason` is
  // what the cancelled statements report. Then waits until the cancelled
  // calls have returned, cancelling those still under way again every
  // kCancelAgainAfter, for at most `limit`. False when a call was still under
  // way at the limit. Calling it again only waits again.
  bool CancelAll(std::string reason, std::chrono::milliseconds limit);
  // CancelAll in two halves, so that one thread can cancel many registries
  // and wait for all of them by one deadline.
  void BeginCancelAll(std::string reason);
  bool AwaitCancelled(Deadline until);
  // Whether CancelAll was called, and the reason it was given.
  bool Cancelled() const;
  std::string Reason() const;

  // Runs `work` on a statement thread and waits until it ends, until
  // `giveUpAt`, or until kGrace after CancelAll (at once when CancelAll came
  // before). True when the work ended; false when the caller stopped
  // waiting: the work's thread is then left behind, logged as doing `what`,
  // and the work must deliver nothing more through `task`.
  bool RunBounded(const std::shared_ptr<StatementTask>& task, std::function<void()> work, Deadline giveUpAt,
                  const std::string& what);

 private:
  friend class TrackedStatement;
  struct Entry {
    SQLHSTMT stmt;
    Deadline deadline = Deadline::max();  // none by default
    std::string expiredReason;            // what it reports when its deadline ended it
    bool cancelled = false;  // under mu_
    bool expired = false;    // under mu_: cancelled by its own deadline
    int cancelsOut = 0;      // under mu_: cancels sent and not yet returned
  };

  // False, with the entry marked cancelled, once CancelAll was called.
  bool enterCall(Entry& entry);
  void leaveCall(Entry& entry);
  bool cancelled(const Entry& entry) const;
  std::string reasonFor(const Entry& entry) const;
  void setDeadline(Entry& entry, Deadline deadline);
  // Marks the calls under way cancelled and counts a cancel out for each;
  // with mu_ held. The cancels are then sent by sendCancels without it.
  std::vector<Entry*> pinUnderWay();
  void sendCancels(const std::vector<Entry*>& pinned);
  // The watchdog's wake-up: cancels the calls under way past their deadline.
  Deadline WakeAt(Deadline now) override;
  // Marks an entry whose deadline has passed; with mu_ held.
  static void expire(Entry& entry);

  const Cancel cancel_;
  mutable std::mutex mu_;
  std::condition_variable callLeft_;  // a call left, or a cancel returned
  std::vector<Entry*> underWay_;      // the statements whose call runs now
  std::vector<std::shared_ptr<StatementTask>> waiting_;  // callers in RunBounded
  bool cancelling_ = false;
  std::string reason_;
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

  // Moves the deadline, also while a call is under way (a deadline counted
  // from when a call began): one already passed cancels the call at once.
  void SetDeadline(RunningStatements::Deadline deadline) { registry_->setDeadline(entry_, deadline); }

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
