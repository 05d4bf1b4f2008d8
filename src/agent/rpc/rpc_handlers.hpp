#pragma once
// The RPC methods the central server calls on a running instance: the data
// methods on its databases and the control methods every endpoint offers.
#include <memory>

#include "agent/endpoint/endpoint.hpp"
#include "agent/sql/sql_connection.hpp"
#include "base/stop_signal.hpp"
#include "config/storage.hpp"

namespace varlo::agent {

// "sql.one", "sql.many", "sql.exec", "company.settings", "companies.list".
void setupRPCHandlers(Endpoint& endpoint, std::shared_ptr<SqlConnection> sql, const config::TInstance& instance);

// The result of "sql.many": the rows of `query` written straight into the
// result's JSON as they are read, so that neither the rows nor a second copy
// of them are held. The writing stops with the "reply too large" error as
// soon as the result would pass `budget.resultBytes`, and the rest of the
// query is cancelled. No rows give a null result.
[[nodiscard]] Result<RpcResult> RowsWithinBudget(const SqlConnection& sql, const std::string& query,
                                                 const ReplyBudget& budget);

// "endpoint.discover", "endpoint.status", "endpoint.restart", "endpoint.logs",
// "endpoint.update". The restart and update methods raise `stopCh` (after
// asking for the process to restart, see RequestRestart).
void setupCommonRPCHandlers(const std::shared_ptr<Endpoint>& endpoint, const config::TInstance& instance,
                            StopSignal& stopCh);

// Waits for every task the restart and update methods have started (a
// download in progress ends early once the stop signal is raised). Called by
// the run loop after the stop signal, before it returns; methods called
// after the signal start no task.
void joinCommonRPCTasks();

// Raises the stop signal and remembers that the process should end with exit
// code 1 once the run loop has shut down, so that the service manager starts
// it again (and a staged update is applied). Raising it again is harmless.
void RequestRestart(StopSignal& stopCh);
bool RestartWasRequested();

}  // namespace varlo::agent
