// The five service operations, on top of the platform's service manager.
// Each connects on its own; the handles close when they go out of scope, on
// every path.
#include <thread>

#include "agent/service/service.hpp"
#include "agent/service/service_control.hpp"
#include "config/log.hpp"
#include "platform/process.hpp"
#include "platform/service_manager.hpp"

namespace varlo::agent {

using config::Log;
using platform::ServiceState;

platform::FailureActions AgentRecoveryActions() {
  using std::chrono::seconds;
  // The third value is the one-day reset, expressed in seconds (86400 seconds is 24 hours).
  return platform::FailureActions{{seconds(5), seconds(10), seconds(30)}, seconds(86400)};
}

std::string ServiceStateWord(ServiceState state) {
  // Every enumerator returns inside the switch; only a value cast from outside the seven reaches
  // the final return.
  switch (state) {
    case ServiceState::Stopped:
      return "stopped";
    case ServiceState::StartPending:
      return "starting";
    case ServiceState::StopPending:
      return "stopping";
    case ServiceState::Running:
      return "running";
    case ServiceState::ContinuePending:
      return "continuing";
    case ServiceState::PausePending:
      return "pausing";
    case ServiceState::Paused:
      return "paused";
  }
  return "unknown";
}

Status InstallService(const std::string& serviceName, const std::string& displayName,
                      const std::string& description) {
  auto exe = platform::ExecutablePath();
  if (!exe) return Wrap("failed to get executable path", exe.error());
  auto manager = platform::ConnectServiceManager();
  if (!manager) return Wrap("failed to connect to service manager", manager.error());
  // A service that opens already exists, so installation stops before Create with a plain message.
  if (auto existing = manager->Open(serviceName)) return Fail("service " + serviceName + " already exists");

  platform::ServiceConfig config;
  config.displayName = displayName;
  config.description = description;
  // The service runs the same executable that installed it.
  config.binaryPath = *exe;
  config.startType = platform::StartType::Automatic;
  auto service = manager->Create(serviceName, config);
  if (!service) return Wrap("failed to create service", service.error());
  // The service already exists at this point, so a failed recovery setting is only logged and the
  // install still succeeds.
  if (auto st = service->SetFailureActions(AgentRecoveryActions()); !st) {
    Log("Warning: failed to set recovery actions:", st.error());
  }
  return Ok();
}

Status UninstallService(const std::string& serviceName) {
  auto manager = platform::ConnectServiceManager();
  if (!manager) return Wrap("failed to connect to service manager", manager.error());
  auto service = manager->Open(serviceName);
  if (!service) return Wrap("service " + serviceName + " not found", service.error());
  if (auto st = service->Delete(); !st) return Wrap("failed to delete service", st.error());
  return Ok();
}

Status StartService(const std::string& serviceName) {
  auto manager = platform::ConnectServiceManager();
  if (!manager) return Wrap("failed to connect to service manager", manager.error());
  auto service = manager->Open(serviceName);
  if (!service) return Wrap("service " + serviceName + " not found", service.error());
  if (auto st = service->Start(); !st) return Wrap("failed to start service", st.error());
  return Ok();
}

// Sends stop, then polls until the state is Stopped. The deadline is checked before each sleep, so
// the total wait can pass `deadline` by about one poll interval plus the query time; with 30 s and
// 500 ms that is roughly 60 polls.
Status stopServiceWithin(const std::string& serviceName, std::chrono::milliseconds deadline,
                         std::chrono::milliseconds pollInterval) {
  auto manager = platform::ConnectServiceManager();
  if (!manager) return Wrap("failed to connect to service manager", manager.error());
  auto service = manager->Open(serviceName);
  if (!service) return Wrap("service " + serviceName + " not found", service.error());
  auto status = service->Control(platform::kControlStop);
  if (!status) return Wrap("failed to stop service", status.error());

  const auto until = std::chrono::steady_clock::now() + deadline;
  // The state returned by the stop control counts as the first reading, so a service that is
  // already stopped needs no poll.
  ServiceState state = status->state;
  while (state != ServiceState::Stopped) {
    if (std::chrono::steady_clock::now() > until) return Fail("timeout waiting for service to stop");
    std::this_thread::sleep_for(pollInterval);
    auto query = service->Query();
    // A failed query ends the wait at once with an error instead of retrying.
    if (!query) return Wrap("failed to query service status", query.error());
    state = query->state;
  }
  return Ok();
}

Status StopService(const std::string& serviceName) {
  return stopServiceWithin(serviceName, kStopDeadline, kStopPollInterval);
}

Result<std::string> ServiceStatus(const std::string& serviceName) {
  auto manager = platform::ConnectServiceManager();
  if (!manager) return Wrap("failed to connect to service manager", manager.error());
  auto service = manager->Open(serviceName);
  // Any failure to open the service, whatever its cause, is reported as "not_installed" rather
  // than as an error.
  if (!service) return std::string("not_installed");
  auto status = service->Query();
  if (!status) return Wrap("failed to query service", status.error());
  return ServiceStateWord(status->state);
}

}  // namespace varlo::agent
