// Service mode: the test whether the service manager started this process,
// and the dispatcher run with the agent's handler.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "agent/endpoint/call_pool.hpp"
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
  EndServiceProcess(service.RestartRequested() ? 1 : 0, service.RunLoopFinished());
  return Ok();
}

void EndServiceProcess(int exitCode, bool runLoopFinished) {
  // Work that may still run: the run loop's task, or RPC calls the shutdown
  // stopped waiting for (a query held up in the database). Ending normally
  // would destroy the static objects they use (the storage record, the log)
  // under them: end at once instead, without destructors, once what was
  // written to the standard streams is out. The log file is written through
  // on every message.
  if (!runLoopFinished || !HandlerPool().WaitIdleFor(std::chrono::milliseconds(0))) {
    std::fflush(nullptr);
    std::_Exit(exitCode);
  }
  if (exitCode != 0) {
    std::fflush(nullptr);
    std::exit(exitCode);
  }
}

}  // namespace varlo::agent
