#pragma once
// The agent proper, run in service mode until the stop signal.
#include "base/stop_signal.hpp"

namespace varlo::agent {

// How the run loop ended: stopped, or asking for the process to end with exit
// code 1 so that the service manager's recovery starts it again.
enum class RunOutcome { Stopped, RestartRequested };

// Runs until `stopCh` is raised, then shuts down and returns.
RunOutcome Run(StopSignal& stopCh);

}  // namespace varlo::agent
