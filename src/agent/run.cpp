#include "agent/run.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

#include "agent/audit/audit.hpp"
#include "agent/policy_audit.hpp"
#include "agent/endpoint/call_pool.hpp"
#include "agent/endpoint/endpoint.hpp"
#include "agent/instance_start.hpp"
#include "agent/policy/policy_gate.hpp"
#include "agent/registry.hpp"
#include "agent/rpc/rpc_handlers.hpp"
#include "agent/sql/local_sql_connection.hpp"
#include "agent/update/update.hpp"
#include "agent/version.hpp"
#include "config/log.hpp"
#include "config/storage.hpp"

namespace varlo::agent {

using config::Log;

namespace {

constexpr std::chrono::milliseconds kLongestCallWait{10000};

Console& console() {
  static Console* handed = new Console();
  return *handed;
}

std::chrono::milliseconds untilDeadline(std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(left));
}

// Cancels the statements of every registered endpoint and the console's own
// at once, then waits for the cancelled calls no later than `until`, one
// deadline for the whole stop: one pool after another, or one pass after
// another, would add up their waits. Callers of statements whose calls do
// not return are answered within RunningStatements::kGrace all the same.
void cancelEveryStatement(std::chrono::steady_clock::time_point until) {
  const auto endpoints = registeredEndpoints();
  std::vector<std::shared_ptr<SqlConnection>> pools;
  for (const auto& endpoint : endpoints) {
    if (auto sql = endpoint->sql()) {
      sql->BeginCancel(kStoppingReason);
      pools.push_back(std::move(sql));
    }
  }
  CancelLocalStatements(kStoppingReason, until);
  for (const auto& sql : pools) (void)sql->AwaitCancelled(until);
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

void SetConsole(Console handed) { console() = std::move(handed); }

RunOutcome Run(StopSignal& stopCh) {
  Log("Starting VARLO Agent...");
  Log("Time limit of the central server's SQL statements:", SqlTimeLimitText(SqlTimeLimit()));
  // The trail is open before anything it records can happen (an update
  // applied, a call) and closed last.
  audit::TrailOptions trail;
  trail.folder = audit::TrailFolder(config::WorkingDir());
  trail.startDetail = "version " + std::string(BuildVersion());
  if (auto st = audit::OpenProcessTrail(std::move(trail)); !st) Log("Audit trail not kept:", st.error());
  RecordPolicyInAuditTrail();
  if (auto st = ApplyPendingVersion(); !st) Log("Failed to apply pending version:", st.error());
  // The site's policy is in force before the first call can arrive.
  policy::InstallPolicyGate();
  ApplyPolicyRetention();

  // The console serves for as long as the run loop runs; a port that cannot
  // be bound ends only this task, and the agent goes on without a console.
  const Console& ui = console();
  std::jthread consoleServer;
  if (ui.serve) {
    consoleServer = std::jthread(ui.serve);
    Log("UI server started on http://localhost:8642");
  }

  const std::string serverHTTP = environment("server_http");
  const std::string serverNATS = environment("server_nats");
  if (serverNATS.empty()) {
    Log("server_nats environment variable not set");
    Log("Running in API-only mode (no NATS connections)");
  }
  if (serverHTTP.empty()) {
    Log("server_http environment variable not set");
    Log("Running in API-only mode (no HTTP connections)");
  }

  InstanceStarter starter(SplitServerList(serverNATS), stopCh);
  if (!serverNATS.empty()) {
    // Each started instance works on its own copy of the record as it
    // stands now; later changes reach it only at the next start.
    std::vector<config::TInstance> running;
    for (const auto& instance : config::StorageSnapshot().Instances) {
      if (instance.Status == config::kStatusRunning) running.push_back(instance);
    }
    starter.Start(running);
  }

  std::jthread updateChecker([serverHTTP, &stopCh] { runUpdateChecker(serverHTTP, stopCh); });

  Log("Agent running. Waiting for stop signal...");
  stopCh.Wait();

  Log("Shutting down...");
  // Calls still running get kLongestCallWait in all to finish.
  const auto callsDeadline = std::chrono::steady_clock::now() + kLongestCallWait;
  // What waits on a database waits no later than this, whatever it does.
  const auto cancelDeadline = RunningStatements::DeadlineAfter(ConnectionPool::kCancelWait);
  // Their statements are cancelled first, and so are the console's own (a
  // page, a test, a diagnostics run waiting on a database), so that its
  // workers are free when it stops; calls that start later find the
  // database closed.
  cancelEveryStatement(cancelDeadline);
  // Instances still being retried stop next, so that every endpoint is
  // registered before the registered ones are closed (and one registered
  // meanwhile has its statements cancelled too).
  starter.Join();
  cancelEveryStatement(cancelDeadline);
  // The cancelled calls answer (with the cancel's reason) while their
  // endpoints are still open.
  (void)HandlerPool().WaitIdleFor(untilDeadline(callsDeadline));
  for (const auto& endpoint : registeredEndpoints()) (void)endpoint->Close();
  // Calls still running finish before what they use is torn down; those not
  // started yet find their endpoint closed. A call held up elsewhere (in a
  // driver that ignores the cancel) does not hold up the stop (a restart, an
  // update) for more than a while.
  if (!HandlerPool().WaitIdleFor(untilDeadline(callsDeadline))) {
    Log("Shutting down with calls still running after", kLongestCallWait.count() / 1000, "s");
  }
  joinCommonRPCTasks();
  updateChecker.join();
  // Any the console started meanwhile.
  CancelLocalStatements(kStoppingReason, cancelDeadline);
  if (ui.stop) ui.stop();
  if (consoleServer.joinable()) consoleServer.join();
  policy::RemovePolicyGate();
  Log("Shutdown complete");
  audit::CloseProcessTrail();
  return RestartWasRequested() ? RunOutcome::RestartRequested : RunOutcome::Stopped;
}

}  // namespace varlo::agent
