#include "agent/run.hpp"

#include <cstdlib>
#include <thread>

#include "agent/endpoint/endpoint.hpp"
#include "agent/registry.hpp"
#include "agent/rpc_handlers.hpp"
#include "agent/sql/sql_connection.hpp"
#include "agent/update.hpp"
#include "config/log.hpp"
#include "config/storage.hpp"
#include "console/console.hpp"

namespace varlo::agent {

using config::Log;

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Brings one running instance online; logs and skips it on failure.
void startInstance(const config::TInstance& instance, const std::string& serverNATS, StopSignal& stopCh) {
  Log("Starting instance:", instance.PartyID);
  auto sql = CreateSqlConnection(instance);
  if (!sql) {
    Log("Failed to create SQL connection for", instance.PartyID, ":", sql.error());
    return;
  }
  auto shared = std::make_shared<SqlConnection>(std::move(*sql));
  auto endpoint = CreateEndpoint({serverNATS}, instance.Type, instance.PartyID, shared);
  if (!endpoint) {
    Log("Failed to create endpoint for", instance.PartyID, ":", endpoint.error());
    return;
  }
  setupRPCHandlers(**endpoint, shared, instance);
  setupCommonRPCHandlers(*endpoint, instance, stopCh);
  addEndpoint(*endpoint);
  Log("Instance started successfully:", instance.PartyID);
  (void)(*endpoint)->Online();
  (void)(*endpoint)->Update(instance.Type, instance.PartyID);
}

}  // namespace

RunOutcome Run(StopSignal& stopCh) {
  Log("Starting VARLO Agent...");
  if (auto st = ApplyPendingVersion(); !st) Log("Failed to apply pending version:", st.error());

  // The console serves for as long as the run loop runs; a port that cannot
  // be bound ends only this task, and the agent goes on without a console.
  std::jthread consoleServer([] { console::StartUIAndAPIServer(); });
  Log("UI server started on http://localhost:8642");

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

  if (!serverNATS.empty()) {
    // Each started instance works on its own copy of the record as it
    // stands now; later changes reach it only at the next start.
    const auto instances = config::StorageSnapshot().Instances;
    for (const auto& instance : instances) {
      if (instance.Status != config::kStatusRunning) continue;
      startInstance(instance, serverNATS, stopCh);
    }
  }

  std::jthread updateChecker([serverHTTP, &stopCh] { runUpdateChecker(serverHTTP, stopCh); });

  Log("Agent running. Waiting for stop signal...");
  stopCh.Wait();

  Log("Shutting down...");
  for (const auto& endpoint : registeredEndpoints()) (void)endpoint->Close();
  joinCommonRPCTasks();
  updateChecker.join();
  console::StopUIAndAPIServer();
  consoleServer.join();
  Log("Shutdown complete");
  return RestartWasRequested() ? RunOutcome::RestartRequested : RunOutcome::Stopped;
}

}  // namespace varlo::agent
