#include "agent/run.hpp"

#include "config/log.hpp"

namespace varlo::agent {

using config::Log;

RunOutcome Run(StopSignal& stopCh) {
  Log("Starting VARLO Agent...");

  Log("Agent running. Waiting for stop signal...");
  stopCh.Wait();

  Log("Shutting down...");
  Log("Shutdown complete");
  return RunOutcome::Stopped;
}

}  // namespace varlo::agent
