#include "agent/run.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

#include "agent/audit/audit.hpp"
#include "agent/endpoint/call_pool.hpp"
#include "agent/endpoint/endpoint.hpp"
#include "agent/instance_start.hpp"
#include "agent/registry.hpp"
#include "agent/rpc/rpc_handlers.hpp"
#include "agent/sql/sql_connection.hpp"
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
  if (auto st = ApplyPendingVersion(); !st) Log("Failed to apply pending version:", st.error());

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
  // Their statements are cancelled first; calls that start later find the
  // database closed.
  for (const auto& endpoint : registeredEndpoints()) cancelStatements(*endpoint);
  // So are the console's own (a page, a test, a diagnostics run waiting on
  // a database), so that its workers are free when it stops.
  CancelLocalStatements(kStoppingReason);
  // Instances still being retried stop next, so that every endpoint is
  // registered before the registered ones are closed (and one registered
  // meanwhile has its statements cancelled too).
  starter.Join();
  for (const auto& endpoint : registeredEndpoints()) cancelStatements(*endpoint);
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
  CancelLocalStatements(kStoppingReason);
  if (ui.stop) ui.stop();
  if (consoleServer.joinable()) consoleServer.join();
  Log("Shutdown complete");
  audit::CloseProcessTrail();
  return RestartWasRequested() ? RunOutcome::RestartRequested : RunOutcome::Stopped;
}

}  // namespace varlo::agent
