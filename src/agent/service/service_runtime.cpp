// Service mode: the test whether the service manager started this process,
// and the dispatcher run with the agent's handler.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "agent/service/agent_service.hpp"
#include "agent/service/service.hpp"
#include "platform/service_runtime.hpp"

namespace varlo::agent {

bool IsWindowsService() {
  auto isService = platform::IsServiceProcess();
  return isService && *isService;
}

Status RunService(const std::string& serviceName) {
  auto stopCh = std::make_shared<StopSignal>();
  agentService service(stopCh);
  if (auto st = platform::RunServiceDispatcher(serviceName, service); !st) return st;

  // A run loop that asked for a restart ends the process with exit code 1,
  // which the service manager's recovery answers by starting it again.
  const int exitCode = service.RestartRequested() ? 1 : 0;
  if (!service.RunLoopFinished()) {
    // Its task still runs: end without tearing down what it uses.
    std::fflush(nullptr);
    std::_Exit(exitCode);
  }
  if (exitCode != 0) {
    std::fflush(nullptr);
    std::exit(exitCode);
  }
  return Ok();
}

}  // namespace varlo::agent
