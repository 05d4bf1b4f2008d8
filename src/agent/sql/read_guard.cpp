/*
 * Runs the read-only guard's statements on a connection. BeginReadGuard opens a transaction before
 * the batch. EndReadGuard reads @@TRANCOUNT after the batch and, if a transaction is still open,
 * rolls it back. Each statement goes through runGuardStatement, which tracks it among the running
 * statements under the pool's own-statement deadline and gives back the first column of its first
 * row as an optional integer. Begin must come before the batch and End after it, on the same
 * connection.
 */
#include "agent/sql/read_guard.hpp"

#include <optional>

#include "agent/sql/connection_pool.hpp"

namespace varlo::agent {

const std::string kGuardEscapedError =
    "read-only guard escaped: the statement ended the agent's transaction itself, so what it did may have been "
    "committed";

namespace {

// One statement of the guard's own, within the pool's limit for its own
// statements and cancelled at a stop; the first column of its first row as
// an integer when it returns one.
Result<std::optional<SQLBIGINT>> runGuardStatement(odbc::Connection& connection, RunningStatements& running,
                                                   const char* text) {
  auto stmt = odbc::Statement::Allocate(connection);
  if (!stmt) return std::unexpected(stmt.error());
  // The statement is tracked under ConnectionPool::kOwnStatementLimit. The reason text given here
  // names that limit in seconds.
  TrackedStatement tracked(running, stmt->handle(), RunningStatements::DeadlineAfter(ConnectionPool::kOwnStatementLimit),
                           "the read-only guard did not answer within " +
                               std::to_string(ConnectionPool::kOwnStatementLimit.count()) + " seconds");
  SQLRETURN rc = tracked.ExecDirect(text);
  // A cancel is checked before the return code, so a cancelled guard statement fails with the
  // tracker's reason rather than the driver's diagnostics.
  if (tracked.cancelled()) return Fail(tracked.reason());
  // SQL_NO_DATA counts as success for a statement that touches no rows.
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) return Fail(stmt->diagnostics().message);
  SQLSMALLINT columns = 0;
  if (!SQL_SUCCEEDED(SQLNumResultCols(stmt->handle(), &columns))) return Fail(stmt->diagnostics().message);
  // A statement with no result set, such as BEGIN TRANSACTION or the conditional ROLLBACK, returns
  // an empty value without fetching.
  if (columns == 0) return std::optional<SQLBIGINT>();
  rc = tracked.Fetch();
  if (tracked.cancelled()) return Fail(tracked.reason());
  if (rc == SQL_NO_DATA) return std::optional<SQLBIGINT>();
  if (!SQL_SUCCEEDED(rc)) return Fail(stmt->diagnostics().message);
  SQLBIGINT value = 0;
  SQLLEN indicator = 0;
  rc = SQLGetData(stmt->handle(), 1, SQL_C_SBIGINT, &value, sizeof value, &indicator);
  if (!SQL_SUCCEEDED(rc)) return Fail(stmt->diagnostics().message);
  // A NULL first column gives an empty value, the same as no row at all.
  if (indicator == SQL_NULL_DATA) return std::optional<SQLBIGINT>();
  return std::optional<SQLBIGINT>(value);
}

}  // namespace

Status BeginReadGuard(odbc::Connection& connection, RunningStatements& running) {
  auto begun = runGuardStatement(connection, running, "BEGIN TRANSACTION");
  if (!begun) return Wrap("read-only guard", begun.error());
  return Ok();
}

Status EndReadGuard(odbc::Connection& connection, RunningStatements& running) {
  auto open = runGuardStatement(connection, running, "SELECT @@TRANCOUNT");
  if (!open) return Wrap("read-only guard", open.error());
  // No row, a NULL, or a count below 1 means the batch ended the guard's transaction. For example,
  // a batch ending in COMMIT leaves @@TRANCOUNT at 0 and fails here with kGuardEscapedError, and
  // no rollback is attempted.
  if (!*open || **open < 1) return Fail(kGuardEscapedError);
  // The IF keeps the rollback from raising an error when no transaction is open. A ROLLBACK
  // without a name undoes every nesting level, so a batch that left @@TRANCOUNT at 2 is rolled
  // back fully too.
  auto rolledBack = runGuardStatement(connection, running, "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION");
  if (!rolledBack) return Wrap("read-only guard", rolledBack.error());
  return Ok();
}

}  // namespace varlo::agent
