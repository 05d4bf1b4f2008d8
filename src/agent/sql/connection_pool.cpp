/*
 * Keeps idle ODBC connections for reuse and lends them out as leases that give them back when
 * destroyed. A connection idle for `kProbeAfterIdle` or longer is probed before it is lent, and
 * new connections are opened outside the lock. Successes and failures to connect are reported to
 * an optional observer. `mu_` guards `idle_`, `closed_`, `closedReason_` and `observer_`.
 * Connections being dropped are swapped into a local vector, so they disconnect only after the
 * lock is released. Once `Close` or `BeginCancel` has run, borrowing fails and returned
 * connections are discarded.
 */
#include "agent/sql/connection_pool.hpp"

namespace varlo::agent {

std::shared_ptr<ConnectionPool> ConnectionPool::Open(std::shared_ptr<odbc::Environment> env, std::string connectionString,
                                                     int loginTimeoutSeconds, Clock clock) {
  // With no clock given, idle times are measured on `steady_clock`.
  if (!clock) clock = [] { return std::chrono::steady_clock::now(); };
  return std::shared_ptr<ConnectionPool>(
      new ConnectionPool(std::move(env), std::move(connectionString), loginTimeoutSeconds, std::move(clock)));
}

ConnectionPool::~ConnectionPool() { Close(); }

// Takes the most recently returned idle connection; an unusable one is destroyed at the end of the
// pass, and the next one is tried.
Result<ConnectionPool::Lease> ConnectionPool::Acquire() {
  for (;;) {
    std::unique_ptr<odbc::Connection> connection;
    {
      std::lock_guard lock(mu_);
      if (closed_) return Fail(closedReason_);
      if (idle_.empty()) break;
      connection = std::move(idle_.back());
      idle_.pop_back();
    }
    // Checked and, when dead, disconnected outside the lock.
    if (!connection->usable()) continue;
    // A connection idle for less than `kProbeAfterIdle` is lent without a round trip to the
    // server.
    if (clock_() - connection->idleSince() >= kProbeAfterIdle && !Probe(*connection)) {
      // The server most likely restarted or the network dropped: the other
      // idle connections went with it.
      DropIdle();
      // After a failed probe no other idle connection is tried; a new one is opened instead.
      break;
    }
    return Lease(this, std::move(connection));
  }
  return AcquireNew();
}

Result<ConnectionPool::Lease> ConnectionPool::AcquireNew() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return Fail(closedReason_);
  }
  // Connecting can take up to the login time-out: done without the lock so
  // that other threads keep borrowing and returning meanwhile.
  auto connection = odbc::Connection::Open(env_, connectionString_, loginTimeout_);
  if (!connection) {
    // Every connection attempt notifies the observer, with the error when it fails and as
    // reachable when it succeeds.
    notify(false, connection.error().message);
    return std::unexpected(connection.error());
  }
  connectionsMade_ += 1;
  notify(true, {});
  return Lease(this, std::move(*connection));
}

void ConnectionPool::ObserveReachability(ReachabilityObserver observer) {
  std::lock_guard lock(mu_);
  observer_ = std::move(observer);
}

void ConnectionPool::NoteConnectionLost(std::string_view error) { notify(false, error); }

void ConnectionPool::notify(bool reachable, std::string_view error) {
  ReachabilityObserver observer;
  {
    std::lock_guard lock(mu_);
    // The observer is copied under the lock and called without it, so it can call back into the
    // pool without deadlocking.
    observer = observer_;
  }
  if (observer) observer(reachable, error);
}

Status ConnectionPool::Probe(odbc::Connection& connection) {
  if (!connection.usable()) return Fail("the connection is no longer usable");
  auto stmt = odbc::Statement::Allocate(connection);
  if (!stmt) return std::unexpected(stmt.error());
  TrackedStatement tracked(running_, stmt->handle(), RunningStatements::DeadlineAfter(kOwnStatementLimit),
                           "the connection check did not answer within " +
                               std::to_string(kOwnStatementLimit.count()) + " seconds");
  const SQLRETURN rc = tracked.ExecDirect("SELECT @@SPID");
  // A cancellation is checked first, so its reason takes the place of the driver's diagnostics.
  if (tracked.cancelled() || !SQL_SUCCEEDED(rc)) {
    std::string why = tracked.cancelled() ? tracked.reason() : stmt->diagnostics().message;
    // Whatever went wrong, the connection is not trusted with a statement.
    connection.markBroken();
    return Fail(std::move(why));
  }
  return Ok();
}

Status ConnectionPool::Ping() {
  auto lease = Acquire();
  if (!lease) return std::unexpected(lease.error());
  return Ok();
}

void ConnectionPool::DropIdle() {
  // Declared before the lock guard, so it is destroyed after the lock is released, and the
  // disconnects happen unlocked.
  std::vector<std::unique_ptr<odbc::Connection>> dropped;  // disconnected outside the lock
  std::lock_guard lock(mu_);
  dropped.swap(idle_);
}

void ConnectionPool::Close() {
  std::vector<std::unique_ptr<odbc::Connection>> closing;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    closing.swap(idle_);
  }
}

void ConnectionPool::CancelRunning(const std::string& reason) {
  // The deadline is taken before the cancelling starts, so the whole call is bounded by
  // `kCancelWait`.
  const auto until = RunningStatements::DeadlineAfter(kCancelWait);
  BeginCancel(reason);
  (void)running_.AwaitCancelled(until);
}

void ConnectionPool::BeginCancel(const std::string& reason) {
  std::vector<std::unique_ptr<odbc::Connection>> closing;
  {
    std::lock_guard lock(mu_);
    // Only the first cancellation reason is kept; later calls do not overwrite it.
    if (!closed_) closedReason_ = reason;
    closed_ = true;
    closing.swap(idle_);
  }
  running_.BeginCancelAll(reason);
}

void ConnectionPool::release(std::unique_ptr<odbc::Connection> connection) {
  // Unusable connections are never pooled again, and the idle time is stamped before the lock is
  // taken.
  if (!connection->usable()) return;
  connection->setIdleSince(clock_());
  std::lock_guard lock(mu_);
  if (closed_ || idle_.size() >= kMaxIdle) return;  // closed by the caller's scope
  idle_.push_back(std::move(connection));
}

ConnectionPool::Lease::~Lease() {
  // A lease whose connection has been moved out holds none, so the connection is returned only
  // once.
  if (connection_ && pool_ != nullptr) pool_->release(std::move(connection_));
}

}  // namespace varlo::agent
