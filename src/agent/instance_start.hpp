#pragma once
// Bringing the running instances online: all at once, so that one
// unreachable host does not hold the others up by its login time-out, and an
// instance that cannot start yet (its database or the messaging server is
// not up: after a reboot the agent often starts before SQL Server) is tried
// again in the background until it comes online or the agent stops.
#include <atomic>
#include <chrono>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "agent/endpoint/retry_delay.hpp"
#include "base/stop_signal.hpp"
#include "config/storage.hpp"

namespace varlo::agent {

class Endpoint;

// What a statement still running when the agent stops fails with.
inline constexpr const char* kStoppingReason = "the statement was cancelled because the agent is stopping";

// Cancels the statements running for the endpoint's instance, and refuses
// those its handlers start later, by closing its database handle: a long
// query then holds up neither the stop nor, afterwards, the database.
void cancelStatements(const Endpoint& endpoint);

class InstanceStarter {
 public:
  // `natsServers`: the messaging servers, in the order they are tried.
  InstanceStarter(std::vector<std::string> natsServers, StopSignal& stopCh)
      : natsServers_(std::move(natsServers)), stopCh_(stopCh) {}
  // Joins the tasks; the stop signal must have been raised (or every
  // instance started), else this waits for them.
  ~InstanceStarter() { Join(); }
  InstanceStarter(const InstanceStarter&) = delete;
  InstanceStarter& operator=(const InstanceStarter&) = delete;

  // Starts each instance on a task of its own and returns once every one
  // has made its first attempt; those that failed keep trying.
  void Start(const std::vector<config::TInstance>& instances);
  // Waits for the tasks to end: at once while they wait for their next
  // attempt, after the attempt under way otherwise. An instance that comes
  // online after the stop signal was raised is closed again, not registered.
  void Join();

 private:
  void run(config::TInstance instance, std::latch& firstAttempt, std::atomic<bool>& ending);

  std::vector<std::string> natsServers_;
  StopSignal& stopCh_;
  std::vector<std::thread> tasks_;
};

}  // namespace varlo::agent
