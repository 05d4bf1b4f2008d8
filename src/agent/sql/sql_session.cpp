#include "agent/sql/sql_session.hpp"

#include <atomic>
#include <optional>

#include "agent/sql/running_statements.hpp"
#include "agent/sql/session_effects.hpp"
#include "agent/sql/session_reset.hpp"
#include "agent/sql/sql_connection.hpp"
#include "agent/sql/statement_threads.hpp"

namespace varlo::agent {

struct SqlSession::State {
  // Declared before the lease: the lease goes back to the pool first.
  std::shared_ptr<ConnectionPool> pool;
  std::optional<ConnectionPool::Lease> lease;
  std::string database;
  std::chrono::milliseconds limit{0};
  // A call of the session was given up on while its thread still held the
  // connection: nothing more runs on it, and it is dropped, not pooled,
  // when the last holder lets it go.
  std::atomic<bool> givenUp = false;

  ~State() {
    if (lease && givenUp) (*lease)->markBroken();
  }
};

namespace {

// Runs `work` (on the session's state) on a statement thread; the caller
// waits until `giveUpAt` at most, or kGrace after the pool's statements are
// cancelled. Nullopt when the caller stopped waiting: the session is then
// given up.
template <class T, class Work>
std::optional<T> runBounded(const std::shared_ptr<SqlSession::State>& state, RunningStatements::Deadline giveUpAt,
                            const std::string& what, Work work) {
  auto task = std::make_shared<StatementTask>();
  auto slot = std::make_shared<std::optional<T>>();
  const bool done = state->pool->running().RunBounded(
      task,
      [state, task, slot, work = std::move(work)]() mutable {
        T outcome = work(*state);
        task->Deliver([&] { *slot = std::move(outcome); });
      },
      giveUpAt, what);
  if (done && *slot) return std::move(*slot);
  state->givenUp = true;
  return std::nullopt;
}

// The bound of a call whose statements end by `limit`.
RunningStatements::Deadline boundAfter(std::chrono::milliseconds limit) {
  const auto own = RunningStatements::DeadlineAfter(limit);
  return own == RunningStatements::Deadline::max() ? own
                                                   : RunningStatements::DeadlineAfter(RunningStatements::kGrace, own);
}

std::string givenUpReason(const SqlSession::State& state) {
  if (state.pool->running().Cancelled()) return state.pool->running().Reason();
  return TimeLimitReason(state.limit);
}

Result<std::vector<Row>> runBatch(SqlSession::State& state, const std::string& batch) {
  auto& lease = *state.lease;
  auto stmt = odbc::Statement::Allocate(*lease);
  if (!stmt) return std::unexpected(stmt.error());
  TrackedStatement tracked(state.pool->running(), stmt->handle(), RunningStatements::DeadlineAfter(state.limit),
                           TimeLimitReason(state.limit));
  const SQLRETURN rc = tracked.ExecDirect(batch);
  if (tracked.cancelled()) {
    lease->markBroken();
    return Fail(tracked.reason());
  }
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
    odbc::Diagnostics diag = stmt->diagnostics();
    if (diag.connectionLost || lease->dead()) lease->markBroken();
    return Fail(diag.message);
  }
  // Past the row counts of statements without columns to the first result.
  for (;;) {
    SQLSMALLINT columns = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(stmt->handle(), &columns))) return Fail(stmt->diagnostics().message);
    if (columns > 0) break;
    const SQLRETURN more = tracked.MoreResults();
    if (more == SQL_NO_DATA) return std::vector<Row>();
    if (!SQL_SUCCEEDED(more)) return Fail(stmt->diagnostics().message);
  }
  auto rows = scanRows(tracked);
  if (tracked.cancelled()) {
    lease->markBroken();
    return Fail(tracked.reason());
  }
  if (!rows) return std::unexpected(rows.error());
  return rows->value_or(std::vector<Row>());
}

}  // namespace

Result<SqlSession> SqlSession::Open(const SqlConnection& sql, std::chrono::milliseconds limit) {
  auto state = std::make_shared<State>();
  state->pool = sql.pool();
  state->database = sql.dbSys();
  state->limit = limit;
  // Borrowing may log in: bounded like a batch (the login time-out is the
  // driver's own backstop).
  auto acquired = runBounded<Status>(state, boundAfter(limit), "a session borrowed on " + state->database,
                                     [](State& s) -> Status {
                                       auto lease = s.pool->Acquire();
                                       if (!lease) return std::unexpected(lease.error());
                                       s.lease.emplace(std::move(*lease));
                                       return Ok();
                                     });
  if (!acquired) return Fail(givenUpReason(*state));
  if (!*acquired) return std::unexpected(acquired->error());
  return SqlSession(std::move(state));
}

SqlSession::~SqlSession() {
  if (!state_ || !state_->lease || state_->givenUp) return;  // moved from, or dropped when let go
  // Cleaned on a statement thread too; a clean-up that does not return in
  // time gives the session up, and its connection is dropped.
  (void)runBounded<bool>(state_, boundAfter(ConnectionPool::kOwnStatementLimit), "a session cleaned on " + state_->database,
                         [](State& s) {
                           SessionEffects effects;
                           effects.database = true;  // the batches may have moved to another database
                           RestoreSession(**s.lease, s.pool->running(), effects, s.database);
                           return true;
                         });
}

Result<std::vector<Row>> SqlSession::Rows(std::string_view batch) {
  if (state_->givenUp) return Fail("an earlier call of the session did not return: " + givenUpReason(*state_));
  auto rows = runBounded<Result<std::vector<Row>>>(state_, boundAfter(state_->limit), "a batch on " + state_->database,
                                                   [batch = std::string(batch)](State& s) { return runBatch(s, batch); });
  if (!rows) return Fail(givenUpReason(*state_));
  return std::move(*rows);
}

}  // namespace varlo::agent
