#pragma once
// The agent proper, run in service mode until the stop signal.
#include <functional>

#include "base/stop_signal.hpp"

namespace varlo::agent {

// How the run loop ended: stopped, or asking for the process to end with exit
// code 1 so that the service manager's recovery starts it again.
enum class RunOutcome { Stopped, RestartRequested };

// The local console as the run loop sees it: `serve` serves until `stop` is
// called (or returns at once when it cannot start). The executable's entry
// composes the two, so that the agent does not depend on the console.
struct Console {
  std::function<void()> serve;
  std::function<void()> stop;
};

// The console that the run loop starts and stops; set before the first run.
// Without one the loop runs without a console.
void SetConsole(Console console);

// Runs until `stopCh` is raised, then shuts down and returns.
RunOutcome Run(StopSignal& stopCh);

}  // namespace varlo::agent
