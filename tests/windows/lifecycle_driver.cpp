// The lifecycle driver: installs the service with the agent's configuration,
// starts it until "running", interrogates it and sends it a control it does
// not expect, stops it until "stopped" and uninstalls it until
// "not_installed"; then installs it again and uninstalls it while it runs.
// Every operation is the agent's own (InstallService, StartService,
// StopService, ServiceStatus, UninstallService); the service side is
// RunAsService with the agent's service handler (lifecycle_test.cpp).
//
// Not covered when this runs under Wine, since Wine does not behave as
// Windows there: recovery actions (Wine keeps none and never restarts a
// failed service), the shutdown control (never delivered), the parent-process
// test of IsWindowsService inside the service (Wine puts every process in
// session 1, so it answers false), the delayed-start setting (unknown to
// Wine; checked on Windows), and the administrator test and elevation (Wine's
// "net session" exits 0 for anyone and its "powershell" is a stub).
#include <windows.h>
// windows.h maps StartService to StartServiceW; here the name is the agent's.
#undef StartService

#include <optional>

#include "agent/service/service.hpp"
#include "agent/start.hpp"
#include "lifecycle.hpp"
#include "platform/service_manager.hpp"
#include "platform/windows/handles.hpp"
#include "platform/windows/win_error.hpp"

namespace varlo::wintest {

namespace {

using namespace std::chrono_literals;
using platform::ErrorText;
using platform::KernelHandle;
using platform::ServiceState;

constexpr auto kStateLimit = 60s;  // to reach "running", or to be removed
constexpr auto kFileLimit = 30s;   // for a line the service writes
constexpr DWORD kExitLimitMs = 30000;
constexpr std::uint32_t kRunningAccepts = platform::kAcceptStop | platform::kAcceptShutdown;
constexpr std::uint32_t kUnexpectedControl = 200;  // a service-defined code the handler does not know

std::string messageOf(const Status& st) { return st ? "success" : st.error().message; }

struct Context {
  Checks checks;
  std::string name;
  std::filesystem::path runLoopFile;
  std::filesystem::path logsFile;
};

// The operation failed with exactly `expected`.
void expectFailure(Context& c, const Status& st, const std::string& expected, std::string_view what) {
  c.checks.Expect(!st && st.error().message == expected, what,
                  "got \"" + messageOf(st) + "\", expected \"" + expected + "\"");
}

std::string notFound(const Context& c) {
  return "service " + c.name + " not found: " + ErrorText(ERROR_SERVICE_DOES_NOT_EXIST);
}

void expectStatusWord(Context& c, const std::string& word, std::string_view what) {
  auto status = agent::ServiceStatus(c.name);
  c.checks.ExpectEq(status ? *status : "error: " + status.error().message, word, what);
}

// The service's status from the service manager, through the platform layer.
Result<platform::StatusReport> query(const Context& c) {
  auto manager = platform::ConnectServiceManager();
  if (!manager) return std::unexpected(manager.error());
  auto service = manager->Open(c.name);
  if (!service) return std::unexpected(service.error());
  return service->Query();
}

// Sends a control code through the platform layer; the status it answers.
Result<platform::StatusReport> control(const Context& c, std::uint32_t code) {
  auto manager = platform::ConnectServiceManager();
  if (!manager) return std::unexpected(manager.error());
  auto service = manager->Open(c.name);
  if (!service) return std::unexpected(service.error());
  return service->Control(code);
}

template <class T>
std::string errorOf(const Result<T>& r) {
  return r ? std::string() : r.error().message;
}

std::string stateText(const platform::StatusReport& s) {
  return "state " + std::to_string(static_cast<std::uint32_t>(s.state)) + " accepts " + std::to_string(s.accepts) +
         " exit code " + std::to_string(s.win32ExitCode);
}

struct ServiceProcess {
  std::uint32_t pid = 0;
  KernelHandle handle;
};

// StartService, then "running" with the run loop started in the service's
// own process.
std::optional<ServiceProcess> startService(Context& c, std::string_view phase) {
  const std::string p(phase);
  const Status started = agent::StartService(c.name);
  if (!c.checks.Expect(started.has_value(), p + ": StartService", messageOf(started))) return std::nullopt;
  std::vector<std::string> seen;
  const bool running = WaitForStatusWord(c.name, "running", kStateLimit, seen);
  if (!c.checks.Expect(running, p + ": ServiceStatus reaches \"running\"", "answers: " + Join(seen))) {
    return std::nullopt;
  }
  seen.pop_back();
  bool onlyStarting = true;
  for (const auto& w : seen) onlyStarting = onlyStarting && w == "starting";
  c.checks.Expect(onlyStarting, p + ": before \"running\" only \"starting\"", "answers: " + Join(seen));

  auto status = query(c);
  if (!c.checks.Expect(status.has_value(), p + ": query the running service", errorOf(status))) return std::nullopt;
  c.checks.Expect(status->state == ServiceState::Running && status->accepts == kRunningAccepts,
                  p + ": running, accepting stop and shutdown", stateText(*status));
  if (!c.checks.Expect(status->processId != 0 && status->processId != GetCurrentProcessId(),
                       p + ": the service runs in a process of its own",
                       "process id " + std::to_string(status->processId))) {
    return std::nullopt;
  }
  ServiceProcess process;
  process.pid = status->processId;
  process.handle = KernelHandle(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process.pid));
  const std::string openError = process.handle ? "" : platform::LastErrorText();
  c.checks.Expect(static_cast<bool>(process.handle), p + ": open the service's process", openError);
  c.checks.Expect(WaitForText(c.runLoopFile, StartedLine(process.pid), kFileLimit),
                  p + ": the run loop started in the service's process", "run-loop.txt: " + ReadText(c.runLoopFile));
  return process;
}

// StopService, then "stopped", the run loop stopped and the service's process
// ended with exit code 0. A service marked for deletion is removed as soon as
// it has stopped, so its stopped status is not there to be seen.
void stopService(Context& c, ServiceProcess& process, std::string_view phase, bool markedForDeletion = false) {
  const std::string p(phase);
  const std::size_t logFrom = ReadText(c.logsFile).size();
  const Status stopped = agent::StopService(c.name);
  c.checks.Expect(stopped.has_value(), p + ": StopService", messageOf(stopped));
  if (!markedForDeletion) {
    expectStatusWord(c, "stopped", p + ": ServiceStatus after StopService");
    auto status = query(c);
    if (c.checks.Expect(status.has_value(), p + ": query the stopped service", errorOf(status))) {
      c.checks.Expect(status->state == ServiceState::Stopped && status->win32ExitCode == 0 && status->accepts == 0,
                      p + ": stopped with exit code 0, accepting nothing", stateText(*status));
    }
  }
  c.checks.Expect(WaitForText(c.runLoopFile, StoppedLine(process.pid), kFileLimit),
                  p + ": the stop request reached the run loop", "run-loop.txt: " + ReadText(c.runLoopFile));
  const std::string log = ReadText(c.logsFile).substr(logFrom);
  const auto requested = log.find("Service stop requested\n");
  const auto shuttingDown = log.find("Shutting down...\n");
  c.checks.Expect(requested != std::string::npos && shuttingDown != std::string::npos && requested < shuttingDown,
                  p + ": \"Service stop requested\" logged, then the run loop's \"Shutting down...\"", log);
  if (process.handle) {
    const DWORD waited = WaitForSingleObject(process.handle.get(), kExitLimitMs);
    DWORD exitCode = STILL_ACTIVE;
    if (waited == WAIT_OBJECT_0) GetExitCodeProcess(process.handle.get(), &exitCode);
    c.checks.Expect(waited == WAIT_OBJECT_0 && exitCode == 0, p + ": the service's process ended with exit code 0",
                    "wait " + std::to_string(waited) + " exit code " + std::to_string(exitCode));
  }
}

void expectRemoved(Context& c, std::string_view what) {
  std::vector<std::string> seen;
  c.checks.Expect(WaitForStatusWord(c.name, "not_installed", kStateLimit, seen), what, "answers: " + Join(seen));
}

// Install, configuration, start, interrogate, stop, uninstall.
void firstLifecycle(Context& c, const std::filesystem::path& exe) {
  const Status installed = agent::InstallService(c.name, agent::kDisplayName, agent::kDescription);
  if (!c.checks.Expect(installed.has_value(), "InstallService", messageOf(installed))) return;
  expectStatusWord(c, "stopped", "ServiceStatus after InstallService");
  CheckInstalledConfig(c.checks, c.name, exe);

  expectFailure(c, agent::InstallService(c.name, "Another Name", "another description"),
                "service " + c.name + " already exists", "InstallService of an installed name fails");
  if (auto manager = platform::ConnectServiceManager()) {
    if (auto service = manager->Open(c.name)) {
      auto config = service->QueryConfig();
      c.checks.ExpectEq(config ? config->displayName : config.error().message, agent::kDisplayName,
                        "the refused install changed nothing");
    }
  }
  expectFailure(c, agent::StopService(c.name), "failed to stop service: " + ErrorText(ERROR_SERVICE_NOT_ACTIVE),
                "StopService of a stopped service fails");

  auto process = startService(c, "first start");
  if (!process) return;
  c.checks.Expect(ReadText(c.logsFile).find("Running as Windows service: " + c.name + "\n") != std::string::npos,
                  "RunAsService logged its start", ReadText(c.logsFile));
  expectFailure(c, agent::StartService(c.name),
                "failed to start service: " + ErrorText(ERROR_SERVICE_ALREADY_RUNNING),
                "StartService of a running service fails");

  auto interrogated = control(c, platform::kControlInterrogate);
  if (c.checks.Expect(interrogated.has_value(), "interrogate", errorOf(interrogated))) {
    c.checks.Expect(interrogated->state == ServiceState::Running && interrogated->accepts == kRunningAccepts,
                    "interrogate answers running, accepting stop and shutdown", stateText(*interrogated));
  }
  // Controls reach the handler in order: once the unexpected one is logged,
  // the interrogate before it has been handled, and it logged nothing.
  auto unexpected = control(c, kUnexpectedControl);
  if (c.checks.Expect(unexpected.has_value(), "a service-defined control is delivered", errorOf(unexpected))) {
    const std::string line = "Unexpected control request: {Cmd:" + std::to_string(kUnexpectedControl) + " ";
    c.checks.Expect(WaitForText(c.logsFile, line, kFileLimit), "the handler logged the unexpected control",
                    ReadText(c.logsFile));
    c.checks.Expect(ReadText(c.logsFile).find("{Cmd:4 ") == std::string::npos, "interrogate logged nothing");
  }
  expectStatusWord(c, "running", "ServiceStatus after the controls");

  stopService(c, *process, "first stop");
  expectFailure(c, agent::StopService(c.name), "failed to stop service: " + ErrorText(ERROR_SERVICE_NOT_ACTIVE),
                "StopService of a stopped service fails");

  const Status uninstalled = agent::UninstallService(c.name);
  c.checks.Expect(uninstalled.has_value(), "UninstallService", messageOf(uninstalled));
  expectRemoved(c, "ServiceStatus after UninstallService: \"not_installed\"");
  expectFailure(c, agent::UninstallService(c.name), notFound(c), "UninstallService of a removed service fails");
  expectFailure(c, agent::StartService(c.name), notFound(c), "StartService of a removed service fails");
  expectFailure(c, agent::StopService(c.name), notFound(c), "StopService of a removed service fails");
}

// A running service that is uninstalled stays until it has been stopped.
void uninstallWhileRunning(Context& c) {
  const Status installed = agent::InstallService(c.name, agent::kDisplayName, agent::kDescription);
  if (!c.checks.Expect(installed.has_value(), "InstallService again after removal", messageOf(installed))) return;
  auto process = startService(c, "second start");
  if (!process) return;
  const Status uninstalled = agent::UninstallService(c.name);
  c.checks.Expect(uninstalled.has_value(), "UninstallService of the running service", messageOf(uninstalled));
  expectStatusWord(c, "running", "the service marked for deletion still runs");
  stopService(c, *process, "stop after uninstall", true);
  expectRemoved(c, "the stopped service is removed: \"not_installed\"");
}

// Whatever failed above, the test's service does not outlive the test.
void removeLeftover(Context& c) {
  auto status = agent::ServiceStatus(c.name);
  if (!status || *status == "not_installed") return;
  c.checks.Note("removing the test service left behind (status " + *status + ")");
  if (*status != "stopped") (void)agent::StopService(c.name);
  (void)agent::UninstallService(c.name);
}

}  // namespace

int RunLifecycle(const std::filesystem::path& exe) {
  Context c;
  c.name = kServiceName;
  c.runLoopFile = exe.parent_path() / kRunLoopFile;
  c.logsFile = exe.parent_path() / kLogsFile;

  c.checks.Expect(!agent::IsWindowsService(), "a process started by hand is not taken for a service");
  auto before = agent::ServiceStatus(c.name);
  // A service of this name that this run did not create is left alone.
  if (!c.checks.ExpectEq(before ? *before : "error: " + before.error().message, "not_installed",
                         "ServiceStatus before InstallService")) {
    return c.checks.Finish();
  }
  firstLifecycle(c, exe);
  if (c.checks.failed() == 0) uninstallWhileRunning(c);
  removeLeftover(c);

  const std::string runLoop = ReadText(c.runLoopFile);
  if (const auto at = runLoop.find(" service="); at != std::string::npos) {
    c.checks.Note("IsWindowsService inside the service (not checked): " + runLoop.substr(at + 9, 1));
  }
  return c.checks.Finish();
}

}  // namespace varlo::wintest
