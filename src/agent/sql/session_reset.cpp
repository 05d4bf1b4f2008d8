#include "agent/sql/session_reset.hpp"

#include <optional>

#include "agent/sql/connection_pool.hpp"
#include "config/log.hpp"

namespace varlo::agent {
namespace {

// Runs a short statement of the pool's own, within
// ConnectionPool::kOwnStatementLimit and cancelled at a stop; the first column
// of its first row as an integer when it returns one.
Result<std::optional<SQLBIGINT>> runOwnTracked(odbc::Connection& connection, RunningStatements& running,
                                               const std::string& text) {
  auto stmt = odbc::Statement::Allocate(connection);
  if (!stmt) return std::unexpected(stmt.error());
  TrackedStatement tracked(running, stmt->handle(),
                           RunningStatements::DeadlineAfter(ConnectionPool::kOwnStatementLimit),
                           "the session clean-up did not answer within " +
                               std::to_string(ConnectionPool::kOwnStatementLimit.count()) + " seconds");
  SQLRETURN rc = tracked.ExecDirect(text);
  if (tracked.cancelled()) return Fail(tracked.reason());
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) return Fail(stmt->diagnostics().message);
  SQLSMALLINT columns = 0;
  if (!SQL_SUCCEEDED(SQLNumResultCols(stmt->handle(), &columns))) return Fail(stmt->diagnostics().message);
  if (columns == 0) return std::optional<SQLBIGINT>();
  rc = tracked.Fetch();
  if (tracked.cancelled()) return Fail(tracked.reason());
  if (rc == SQL_NO_DATA) return std::optional<SQLBIGINT>();
  if (!SQL_SUCCEEDED(rc)) return Fail(stmt->diagnostics().message);
  SQLBIGINT value = 0;
  SQLLEN indicator = 0;
  rc = SQLGetData(stmt->handle(), 1, SQL_C_SBIGINT, &value, sizeof value, &indicator);
  if (!SQL_SUCCEEDED(rc)) return Fail(stmt->diagnostics().message);
  if (indicator == SQL_NULL_DATA) return std::optional<SQLBIGINT>();
  return std::optional<SQLBIGINT>(value);
}

// "[name]" with "]" doubled, for a USE statement.
std::string bracketed(const std::string& name) {
  std::string out = "[";
  for (char c : name) {
    out += c;
    if (c == ']') out += ']';
  }
  out += ']';
  return out;
}

bool rollBackOpenTransaction(odbc::Connection& connection, RunningStatements& running, const std::string& database) {
  const auto runOwn = [&](odbc::Connection& c, const std::string& text) { return runOwnTracked(c, running, text); };
  auto open = runOwn(connection, "SELECT @@TRANCOUNT");
  if (!open || !*open) return false;
  if (**open == 0) return true;
  // An open transaction holds its locks against the accounting program's
  // users until it ends: end it here rather than with the next request.
  auto rolledBack = runOwn(connection, "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION");
  if (!rolledBack) {
    config::Log("Dropped a database connection whose open transaction could not be rolled back on", database, ":",
                rolledBack.error());
    return false;
  }
  config::Log("Rolled back a transaction left open by a statement on", database);
  return true;
}

bool restoreDatabase(odbc::Connection& connection, RunningStatements& running, const SessionEffects& effects,
                     const std::string& database) {
  const std::string current = connection.currentDatabase();
  if (current == database) return true;
  // A driver that does not track the database tells nothing: switch back
  // whenever the statement could have moved.
  if (current.empty() && !effects.database) return true;
  return bool(runOwnTracked(connection, running, "USE " + bracketed(database)));
}

}  // namespace

void RestoreSession(odbc::Connection& connection, RunningStatements& running, const SessionEffects& effects,
                    const std::string& database) {
  if (!connection.usable()) return;
  if (effects.settings || effects.temporaryObjects) {
    connection.markBroken();
    return;
  }
  if (effects.transaction && !rollBackOpenTransaction(connection, running, database)) {
    connection.markBroken();
    return;
  }
  if (!restoreDatabase(connection, running, effects, database)) connection.markBroken();
}

}  // namespace varlo::agent
