#pragma once
// The agent's own service: the five service-manager operations, the test
// whether this process runs as a service, and the service runtime.
#include <string>

#include "base/result.hpp"

namespace varlo::agent {

[[nodiscard]] Status InstallService(const std::string& serviceName, const std::string& displayName,
                                    const std::string& description);
[[nodiscard]] Status UninstallService(const std::string& serviceName);
[[nodiscard]] Status StartService(const std::string& serviceName);
[[nodiscard]] Status StopService(const std::string& serviceName);
// The status word ("running", "stopped", ..., "not_installed").
[[nodiscard]] Result<std::string> ServiceStatus(const std::string& serviceName);

// True when the service manager started this process; a failed query is false.
bool IsWindowsService();

// Hands the agent's service handler to the service dispatcher; blocks for the
// service's whole life.
[[nodiscard]] Status RunService(const std::string& serviceName);

// Ends the service's process after the dispatcher has returned, with
// `exitCode`; returns (for the entry point to return) only when the code is 0
// and nothing may still be running. While the run loop's task or a call on
// the handler pool still runs, the process ends at once, without running
// static destructors. `runLoopFinished`: whether the run loop's task has
// ended.
void EndServiceProcess(int exitCode, bool runLoopFinished);

}  // namespace varlo::agent
