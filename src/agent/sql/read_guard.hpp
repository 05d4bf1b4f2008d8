#pragma once
// The transaction a read of a read-only instance runs in: opened before the
// batch, and rolled back by the agent after it, so that whatever the batch
// might have changed is undone. A batch that ended the transaction itself (a
// COMMIT or ROLLBACK inside it, seen as @@TRANCOUNT 0 afterwards) escaped
// the guard: its call fails and its connection is discarded. This is defence
// in depth behind a login that SQL Server itself keeps from writing.
#include <functional>
#include <string>
#include <string_view>

#include "agent/sql/odbc.hpp"
#include "agent/sql/running_statements.hpp"
#include "base/result.hpp"

namespace varlo::agent {

// What a guarded connection is told when a batch escaped its guard.
using GuardEscapeObserver = std::function<void(std::string_view detail)>;

struct ReadGuard {
  GuardEscapeObserver onEscape;
};

// "read-only guard escaped: the statement ended the agent's transaction
// itself, so what it did may have been committed"
extern const std::string kGuardEscapedError;

// Opens the guard's transaction on `connection`.
[[nodiscard]] Status BeginReadGuard(odbc::Connection& connection, RunningStatements& running);
// Checks that the guard's transaction is still open and rolls it back. Fails
// with kGuardEscapedError when the batch had ended it (the caller discards
// the connection), or with the cause when the check itself failed.
[[nodiscard]] Status EndReadGuard(odbc::Connection& connection, RunningStatements& running);

}  // namespace varlo::agent
