#include "agent/sql/sql_session.hpp"

#include "agent/sql/session_effects.hpp"
#include "agent/sql/session_reset.hpp"
#include "agent/sql/sql_connection.hpp"

namespace varlo::agent {

Result<SqlSession> SqlSession::Open(const SqlConnection& sql, std::chrono::milliseconds limit) {
  auto lease = sql.pool()->Acquire();
  if (!lease) return std::unexpected(lease.error());
  return SqlSession(*sql.pool(), std::move(*lease), sql.dbSys(), limit);
}

SqlSession::~SqlSession() {
  if (!lease_) return;  // moved from
  SessionEffects effects;
  effects.database = true;  // the batches may have moved to another database
  RestoreSession(**lease_, pool_->running(), effects, database_);
}

Result<std::vector<Row>> SqlSession::Rows(std::string_view batch) {
  auto stmt = odbc::Statement::Allocate(**lease_);
  if (!stmt) return std::unexpected(stmt.error());
  TrackedStatement tracked(pool_->running(), stmt->handle(), RunningStatements::DeadlineAfter(limit_),
                           TimeLimitReason(limit_));
  const SQLRETURN rc = tracked.ExecDirect(batch);
  if (tracked.cancelled()) {
    (*lease_)->markBroken();
    return Fail(tracked.reason());
  }
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
    odbc::Diagnostics diag = stmt->diagnostics();
    if (diag.connectionLost || (*lease_)->dead()) (*lease_)->markBroken();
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
    (*lease_)->markBroken();
    return Fail(tracked.reason());
  }
  if (!rows) return std::unexpected(rows.error());
  return rows->value_or(std::vector<Row>());
}

}  // namespace varlo::agent
