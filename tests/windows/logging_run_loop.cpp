// The run loop of varlo-service-commands.exe: the agent's real run loop needs
// the messaging, SQL and HTTPS libraries, which this cross build leaves out,
// so the service runtime is exercised with a loop that only logs and waits.
#include "agent/run.hpp"
#include "config/log.hpp"

namespace varlo::agent {

RunOutcome Run(StopSignal& stopCh) {
  config::Log("Starting VARLO Agent...");
  config::Log("Agent running. Waiting for stop signal...");
  stopCh.Wait();
  config::Log("Shutting down...");
  config::Log("Shutdown complete");
  return RunOutcome::Stopped;
}

}  // namespace varlo::agent
