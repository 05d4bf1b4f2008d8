#include "agent/instance_start.hpp"

#include <atomic>
#include <latch>
#include <memory>

#include "agent/endpoint/endpoint.hpp"
#include "agent/instance_status.hpp"
#include "agent/registry.hpp"
#include "agent/rpc/rpc_handlers.hpp"
#include "agent/sql/sql_connection.hpp"
#include "config/log.hpp"

namespace varlo::agent {

using config::Log;

namespace {

// One attempt: the database, the endpoint, the RPC methods. The error names
// the step that failed, as the start-up log has always written it. The
// instance's status learns the outcome of each step.
Result<std::shared_ptr<Endpoint>> attempt(const config::TInstance& instance, const std::vector<std::string>& natsServers,
                                          StopSignal& stopCh) {
  const std::string& partyID = instance.PartyID;
  auto sql = CreateSqlConnection(instance);
  if (!sql) {
    NoteDatabaseUnreachable(partyID, "failed to create SQL connection: " + sql.error().message);
    return Fail("Failed to create SQL connection for " + partyID + " : " + sql.error().message);
  }
  NoteDatabaseReached(partyID);
  Log("Instance", partyID, "uses the database driver", sql->driverName());
  sql->ObserveReachability([partyID](bool reachable, std::string_view error) {
    if (reachable) {
      NoteDatabaseReached(partyID);
    } else {
      NoteDatabaseUnreachable(partyID, "database unreachable: " + std::string(error));
    }
  });
  // The central server's statements (its SQL methods and the fixed queries
  // behind the others) end by the deployment's time limit.
  sql->SetTimeLimit(SqlTimeLimit());
  auto shared = std::make_shared<SqlConnection>(std::move(*sql));
  auto endpoint = CreateEndpoint(natsServers, instance.Type, partyID, shared);
  if (!endpoint) {
    NoteOffline(partyID, "failed to create endpoint: " + endpoint.error().message);
    return Fail("Failed to create endpoint for " + partyID + " : " + endpoint.error().message);
  }
  setupRPCHandlers(**endpoint, shared, instance);
  setupCommonRPCHandlers(*endpoint, instance, stopCh);
  return std::move(*endpoint);
}

std::string secondsText(std::chrono::seconds s) { return std::to_string(s.count()) + " s"; }

}  // namespace

void cancelStatements(const Endpoint& endpoint) {
  if (auto sql = endpoint.sql()) sql->CancelRunning(kStoppingReason);
}

void InstanceStarter::Start(const std::vector<config::TInstance>& instances) {
  std::latch firstAttempts(static_cast<std::ptrdiff_t>(instances.size()));
  // Per task: whether it ends after its first attempt (set before the latch
  // counts it).
  std::vector<std::atomic<bool>> ending(instances.size());
  const std::size_t first = tasks_.size();
  for (std::size_t i = 0; i < instances.size(); ++i) {
    tasks_.emplace_back([this, instance = instances[i], &firstAttempts, &ending, i] {
      // The latch and the flags outlive these references: Start waits below.
      run(instance, firstAttempts, ending[i]);
    });
  }
  firstAttempts.wait();
  // The tasks that are done are joined now rather than at shutdown: a task
  // that has ended but was not joined keeps its stack resident.
  for (std::size_t i = 0; i < instances.size(); ++i) {
    if (ending[i]) tasks_[first + i].join();
  }
  std::erase_if(tasks_, [](const std::thread& t) { return !t.joinable(); });
}

void InstanceStarter::run(config::TInstance instance, std::latch& firstAttempt, std::atomic<bool>& ending) {
  Log("Starting instance:", instance.PartyID);
  NoteOffline(instance.PartyID);
  std::chrono::seconds delay = kFirstRetryDelay;
  for (int number = 1;; ++number) {
    auto endpoint = attempt(instance, natsServers_, stopCh_);
    if (endpoint && stopCh_.Raised()) {
      // Came online while the agent stops: the shutdown has not seen it.
      cancelStatements(**endpoint);
      (*endpoint)->Close();
      if (number == 1) {
        ending = true;
        firstAttempt.count_down();
      }
      return;
    }
    if (endpoint) {
      addEndpoint(*endpoint);
      NoteOnline(instance.PartyID);
      Log("Instance started successfully:", instance.PartyID);
      (void)(*endpoint)->Online();
      (void)(*endpoint)->Update(instance.Type, instance.PartyID);
      if (number == 1) {
        ending = true;
        firstAttempt.count_down();
      }
      return;
    }
    if (number == 1) {
      Log(endpoint.error());
      Log("Instance", instance.PartyID, "will be started again in", secondsText(delay));
      firstAttempt.count_down();
    } else {
      Log("Attempt", number, "to start instance", instance.PartyID, "failed; next in", secondsText(delay), "-",
          endpoint.error());
    }
    if (stopCh_.WaitFor(delay)) return;
    delay = nextRetryDelay(delay);
  }
}

void InstanceStarter::Join() {
  for (auto& task : tasks_) {
    if (task.joinable()) task.join();
  }
  tasks_.clear();
}

}  // namespace varlo::agent
