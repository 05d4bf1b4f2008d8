// The service control manager through the Win32 API. Every manager and
// service handle is owned by an ScHandle; GetLastError is read right after
// the call that failed.
#include "platform/service_manager.hpp"

#include <windows.h>

#include <vector>

#include "platform/command_line.hpp"
#include "platform/windows/handles.hpp"
#include "platform/windows/win_error.hpp"

namespace varlo::platform {

// Holds the connection to the service control manager; the ScHandle closes it when the
// ServiceManager is destroyed.
struct ServiceManager::Impl {
  ScHandle scm;
};

// Holds one service handle, opened or created with full access, for the life of the Service.
struct Service::Impl {
  ScHandle service;
};

namespace {

// Maps the portable start type to the code CreateServiceW takes; startTypeFrom maps it back, so
// Automatic, Manual and Disabled each round-trip.
DWORD startTypeCode(StartType type) {
  switch (type) {
    case StartType::Automatic:
      return SERVICE_AUTO_START;
    case StartType::Manual:
      return SERVICE_DEMAND_START;
    case StartType::Disabled:
      return SERVICE_DISABLED;
  }
  // Reached only for a value outside the three enumerators, which is then created as automatic.
  return SERVICE_AUTO_START;
}

// Every code other than demand-start and disabled, boot and system start included, reads back as
// Automatic.
StartType startTypeFrom(DWORD code) {
  if (code == SERVICE_DEMAND_START) return StartType::Manual;
  if (code == SERVICE_DISABLED) return StartType::Disabled;
  return StartType::Automatic;
}

StatusReport fromServiceStatus(const SERVICE_STATUS& s) {
  StatusReport r;
  // The cast keeps the Win32 state number as is, so ServiceState must use the same numbers. Query
  // copies the same fields and adds the process id, which SERVICE_STATUS lacks, so a report from
  // Control keeps processId at its default.
  r.state = static_cast<ServiceState>(s.dwCurrentState);
  r.accepts = s.dwControlsAccepted;
  r.checkPoint = s.dwCheckPoint;
  r.waitHint = s.dwWaitHint;
  r.win32ExitCode = s.dwWin32ExitCode;
  r.serviceSpecificExitCode = s.dwServiceSpecificExitCode;
  return r;
}

// Reads optional configuration of `level` into a buffer of the size the
// system asks for.
Result<std::vector<BYTE>> queryConfig2(SC_HANDLE service, DWORD level) {
  DWORD needed = 0;
  // The sizing call passes no buffer and is expected to fail with ERROR_INSUFFICIENT_BUFFER while
  // setting `needed`; any other error ends the read.
  if (!QueryServiceConfig2W(service, level, nullptr, 0, &needed)) {
    const DWORD err = GetLastError();
    if (err != ERROR_INSUFFICIENT_BUFFER) return Fail(ErrorText(err));
  }
  // At least one byte, so data() is never null even when the system asks for none.
  std::vector<BYTE> buffer(needed > 0 ? needed : 1);
  if (!QueryServiceConfig2W(service, level, buffer.data(), static_cast<DWORD>(buffer.size()), &needed)) {
    return Fail(LastErrorText());
  }
  return buffer;
}

// The executable of a service command line: the first argument, unquoted.
std::filesystem::path executableOf(std::wstring_view commandLine) {
  if (!commandLine.empty() && commandLine.front() == L'"') {
    // A quoted path ends at the next quote, or runs to the end when there is none. For "C:\Program
    // Files\A\a.exe" -x, close is the index of the second quote and substr(1, close - 1) is the
    // path without either quote.
    const auto close = commandLine.find(L'"', 1);
    return std::filesystem::path(std::wstring(commandLine.substr(1, close == std::wstring_view::npos
                                                                        ? std::wstring_view::npos
                                                                        : close - 1)));
  }
  // An unquoted line ends at the first blank; with none, find gives npos and the whole line is the
  // path.
  const auto blank = commandLine.find(L' ');
  return std::filesystem::path(std::wstring(commandLine.substr(0, blank)));
}

}  // namespace

Result<ServiceManager> ConnectServiceManager() {
  // Full access to the manager is what CreateServiceW needs; without those rights the call fails
  // and its error text is returned.
  ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!scm) return Fail(LastErrorText());
  return ServiceManager(std::make_unique<ServiceManager::Impl>(ServiceManager::Impl{std::move(scm)}));
}

ServiceManager::ServiceManager(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is a complete type, as the unique_ptr member needs for its move and
// destruction.
ServiceManager::ServiceManager(ServiceManager&&) noexcept = default;
ServiceManager& ServiceManager::operator=(ServiceManager&&) noexcept = default;
ServiceManager::~ServiceManager() = default;

Result<Service> ServiceManager::Open(const std::string& name) {
  const std::wstring wideName = Widen(name);
  // Full access covers every call made through the Service: start, control, query, configuration
  // and delete.
  ScHandle service(OpenServiceW(impl_->scm.get(), wideName.c_str(), SERVICE_ALL_ACCESS));
  if (!service) return Fail(LastErrorText());
  return Service(std::make_unique<Service::Impl>(Service::Impl{std::move(service)}));
}

Result<Service> ServiceManager::Create(const std::string& name, const ServiceConfig& config) {
  // The command line: the executable's full path, quoted when it needs it,
  // and no arguments.
  const std::wstring commandLine = Widen(QuoteWindowsArgument(Narrow(config.binaryPath.wstring())));
  const std::wstring wideName = Widen(name);
  const std::wstring displayName = Widen(config.displayName);
  // An own-process service with normal error control and no load-order group, dependencies or
  // account, so it runs as LocalSystem.
  ScHandle service(CreateServiceW(impl_->scm.get(), wideName.c_str(), displayName.c_str(), SERVICE_ALL_ACCESS,
                                  SERVICE_WIN32_OWN_PROCESS, startTypeCode(config.startType), SERVICE_ERROR_NORMAL,
                                  commandLine.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
  if (!service) return Fail(LastErrorText());

  std::wstring description = Widen(config.description);
  SERVICE_DESCRIPTIONW text{description.data()};
  if (!ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &text)) {
    const std::string cause = LastErrorText();
    // DeleteService only marks the new service for deletion; it goes once its handles close, which
    // happens as `service` leaves scope, so a failed Create leaves no service behind.
    DeleteService(service.get());
    return Fail(cause);
  }
  return Service(std::make_unique<Service::Impl>(Service::Impl{std::move(service)}));
}

Service::Service(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Service::Service(Service&&) noexcept = default;
Service& Service::operator=(Service&&) noexcept = default;
Service::~Service() = default;

Status Service::SetFailureActions(const FailureActions& actions) {
  std::vector<SC_ACTION> restart;
  for (auto delay : actions.restartDelays) {
    // Each delay becomes one restart action, in order, its count passed as SC_ACTION's
    // milliseconds; the first failure uses the first delay, the second the second, and the manager
    // repeats the last action for later failures.
    restart.push_back(SC_ACTION{SC_ACTION_RESTART, static_cast<DWORD>(delay.count())});
  }
  SERVICE_FAILURE_ACTIONSW config{};
  // The reset period is in seconds: after that long without a failure, the manager counts failures
  // from the first action again.
  config.dwResetPeriod = static_cast<DWORD>(actions.resetPeriod.count());
  config.lpRebootMsg = nullptr;
  config.lpCommand = nullptr;
  config.cActions = static_cast<DWORD>(restart.size());
  // An empty list sends zero actions and a null array, which clears any restart actions set
  // before.
  config.lpsaActions = restart.empty() ? nullptr : restart.data();
  if (!ChangeServiceConfig2W(impl_->service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &config)) {
    return Fail(LastErrorText());
  }
  // A service that reports itself stopped with a non-zero exit code has
  // failed too (the agent asks for its restart that way), not only one whose
  // process ends without reporting.
  SERVICE_FAILURE_ACTIONS_FLAG nonCrash{};
  nonCrash.fFailureActionsOnNonCrashFailures = TRUE;
  if (!ChangeServiceConfig2W(impl_->service.get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &nonCrash)) {
    return Fail(LastErrorText());
  }
  return Ok();
}

Status Service::Start() {
  if (!StartServiceW(impl_->service.get(), 0, nullptr)) return Fail(LastErrorText());
  return Ok();
}

Result<StatusReport> Service::Control(std::uint32_t control) {
  SERVICE_STATUS status{};
  // The report is the status ControlService fills in as the control is sent.
  if (!ControlService(impl_->service.get(), control, &status)) return Fail(LastErrorText());
  return fromServiceStatus(status);
}

Result<StatusReport> Service::Query() {
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  // SERVICE_STATUS_PROCESS has a fixed size, so one call suffices, unlike the configuration
  // queries.
  if (!QueryServiceStatusEx(impl_->service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                            sizeof status, &needed)) {
    return Fail(LastErrorText());
  }
  StatusReport r;
  r.state = static_cast<ServiceState>(status.dwCurrentState);
  r.accepts = status.dwControlsAccepted;
  r.checkPoint = status.dwCheckPoint;
  r.waitHint = status.dwWaitHint;
  r.win32ExitCode = status.dwWin32ExitCode;
  r.serviceSpecificExitCode = status.dwServiceSpecificExitCode;
  r.processId = status.dwProcessId;
  return r;
}

Status Service::Delete() {
  if (!DeleteService(impl_->service.get())) return Fail(LastErrorText());
  return Ok();
}

Result<ServiceConfig> Service::QueryConfig() {
  DWORD needed = 0;
  if (!QueryServiceConfigW(impl_->service.get(), nullptr, 0, &needed)) {
    const DWORD err = GetLastError();
    if (err != ERROR_INSUFFICIENT_BUFFER) return Fail(ErrorText(err));
  }
  std::vector<BYTE> buffer(needed > 0 ? needed : 1);
  // The strings follow the structure in the same buffer and config's pointers point into it, so
  // the buffer must outlive every read through config.
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  if (!QueryServiceConfigW(impl_->service.get(), config, static_cast<DWORD>(buffer.size()), &needed)) {
    return Fail(LastErrorText());
  }
  ServiceConfig result;
  result.displayName = config->lpDisplayName != nullptr ? Narrow(config->lpDisplayName) : std::string();
  // Only the executable is kept and arguments are dropped, matching the argument-free command line
  // Create writes.
  result.binaryPath = executableOf(config->lpBinaryPathName != nullptr ? config->lpBinaryPathName : L"");
  result.startType = startTypeFrom(config->dwStartType);

  auto description = queryConfig2(impl_->service.get(), SERVICE_CONFIG_DESCRIPTION);
  if (!description) return std::unexpected(description.error());
  // lpDescription also points into the same buffer, which lives until this function returns.
  const auto* text = reinterpret_cast<const SERVICE_DESCRIPTIONW*>(description->data());
  result.description = text->lpDescription != nullptr ? Narrow(text->lpDescription) : std::string();
  return result;
}

Result<FailureActions> Service::QueryFailureActions() {
  auto buffer = queryConfig2(impl_->service.get(), SERVICE_CONFIG_FAILURE_ACTIONS);
  if (!buffer) return std::unexpected(buffer.error());
  const auto* config = reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(buffer->data());
  FailureActions actions;
  // dwResetPeriod is read back as seconds, the unit SetFailureActions writes.
  actions.resetPeriod = std::chrono::seconds(config->dwResetPeriod);
  for (DWORD i = 0; i < config->cActions; ++i) {
    // Only restart actions are read back; others are skipped, so their delays are lost and the
    // positions of the rest close up.
    if (config->lpsaActions[i].Type == SC_ACTION_RESTART) {
      actions.restartDelays.emplace_back(config->lpsaActions[i].Delay);
    }
  }
  return actions;
}

}  // namespace varlo::platform
