// Reads the installed service's configuration back with the Win32 queries
// directly (not through the platform layer that wrote it) and compares every
// setting InstallService is meant to write. The platform layer's own
// read-back (Service::QueryConfig) is compared as well.
#include <windows.h>

#include <vector>

#include "agent/start.hpp"
#include "lifecycle.hpp"
#include "platform/service_manager.hpp"
#include "platform/windows/handles.hpp"
#include "platform/windows/win_error.hpp"

namespace varlo::wintest {

namespace {

using platform::Narrow;
using platform::ScHandle;

// The buffer of a QueryServiceConfig2W level, sized as the system asks.
// Empty on failure, with the error's text and code.
std::vector<BYTE> queryConfig2(SC_HANDLE service, DWORD level, std::string& error, DWORD* code = nullptr) {
  DWORD needed = 0;
  DWORD err = ERROR_SUCCESS;
  if (!QueryServiceConfig2W(service, level, nullptr, 0, &needed)) err = GetLastError();
  std::vector<BYTE> buffer;
  if (err == ERROR_SUCCESS || err == ERROR_INSUFFICIENT_BUFFER) {
    buffer.resize(needed > 0 ? needed : 1);
    err = QueryServiceConfig2W(service, level, buffer.data(), static_cast<DWORD>(buffer.size()), &needed)
              ? ERROR_SUCCESS
              : GetLastError();
  }
  if (code != nullptr) *code = err;
  if (err == ERROR_SUCCESS) return buffer;
  error = platform::ErrorText(err);
  return {};
}

std::string text(const wchar_t* s) { return s != nullptr ? Narrow(s) : std::string(); }

// The command line the service manager must run: the path, in double quotes
// when it holds a blank.
std::string expectedCommandLine(const std::filesystem::path& exe) {
  const std::string path = Narrow(exe.wstring());
  return path.find(' ') != std::string::npos ? "\"" + path + "\"" : path;
}

}  // namespace

void CheckInstalledConfig(Checks& checks, const std::string& name, const std::filesystem::path& exe) {
  // Each failed call's error is read right after it, before anything else.
  ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  const std::string connectError = scm ? "" : platform::LastErrorText();
  if (!checks.Expect(static_cast<bool>(scm), "config: connect to the service manager", connectError)) return;
  const std::wstring wideName = platform::Widen(name);
  ScHandle service(OpenServiceW(scm.get(), wideName.c_str(), SERVICE_QUERY_CONFIG));
  const std::string openError = service ? "" : platform::LastErrorText();
  if (!checks.Expect(static_cast<bool>(service), "config: open the service for reading", openError)) return;

  DWORD needed = 0;
  if (!QueryServiceConfigW(service.get(), nullptr, 0, &needed)) {
    const DWORD err = GetLastError();
    if (!checks.Expect(err == ERROR_INSUFFICIENT_BUFFER, "config: size of QueryServiceConfig",
                       platform::ErrorText(err))) {
      return;
    }
  }
  std::vector<BYTE> buffer(needed);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  const bool queried = QueryServiceConfigW(service.get(), config, needed, &needed) != FALSE;
  const std::string queryError = queried ? "" : platform::LastErrorText();
  if (!checks.Expect(queried, "config: QueryServiceConfig", queryError)) return;
  checks.Expect(config->dwServiceType == SERVICE_WIN32_OWN_PROCESS, "config: a service in a process of its own",
                "type " + std::to_string(config->dwServiceType));
  checks.Expect(config->dwStartType == SERVICE_AUTO_START, "config: automatic start",
                "start type " + std::to_string(config->dwStartType));
  checks.Expect(config->dwErrorControl == SERVICE_ERROR_NORMAL, "config: normal error control",
                "error control " + std::to_string(config->dwErrorControl));
  checks.ExpectEq(text(config->lpBinaryPathName), expectedCommandLine(exe),
                  "config: command line is the executable's full path, quoted, no arguments");
  checks.ExpectEq(text(config->lpDisplayName), agent::kDisplayName, "config: display name");
  checks.ExpectEq(text(config->lpLoadOrderGroup), "", "config: no load-order group");
  checks.Expect(config->lpDependencies == nullptr || config->lpDependencies[0] == L'\0', "config: no dependencies",
                text(config->lpDependencies));
  checks.ExpectEq(text(config->lpServiceStartName), "LocalSystem", "config: runs as LocalSystem");

  std::string error;
  auto description = queryConfig2(service.get(), SERVICE_CONFIG_DESCRIPTION, error);
  if (checks.Expect(!description.empty(), "config: QueryServiceConfig2 description", error)) {
    const auto* d = reinterpret_cast<const SERVICE_DESCRIPTIONW*>(description.data());
    checks.ExpectEq(text(d->lpDescription), agent::kDescription, "config: description");
  }
  // Wine's service manager knows no delayed start (it answers "invalid
  // level"); Windows does, and there the start must not be delayed.
  DWORD delayedError = ERROR_SUCCESS;
  auto delayed = queryConfig2(service.get(), SERVICE_CONFIG_DELAYED_AUTO_START_INFO, error, &delayedError);
  if (delayed.empty() && delayedError == ERROR_INVALID_LEVEL) {
    checks.Note("delayed start (not checked): this service manager does not know it");
  } else if (checks.Expect(!delayed.empty(), "config: QueryServiceConfig2 delayed start", error)) {
    const auto* d = reinterpret_cast<const SERVICE_DELAYED_AUTO_START_INFO*>(delayed.data());
    checks.Expect(d->fDelayedAutostart == FALSE, "config: automatic start is not delayed");
  }

  // Recovery actions are written too, but Wine accepts them without keeping
  // them, cannot answer this query, refuses the failure-actions flag and never
  // restarts a failed service, so they are shown here, not checked.
  auto failure = queryConfig2(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, error);
  if (failure.empty()) {
    checks.Note("recovery actions (not checked): query failed: " + error);
  } else {
    const auto* f = reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(failure.data());
    std::string actions;
    for (DWORD i = 0; i < f->cActions; ++i) {
      actions += " type " + std::to_string(f->lpsaActions[i].Type) + " after " +
                 std::to_string(f->lpsaActions[i].Delay) + " ms;";
    }
    checks.Note("recovery actions (not checked): reset after " + std::to_string(f->dwResetPeriod) + " s;" +
                (actions.empty() ? " none" : actions));
  }

  // The platform layer's read-back agrees with the system's answers.
  auto manager = platform::ConnectServiceManager();
  if (!checks.Expect(manager.has_value(), "config: platform connect", manager ? "" : manager.error().message)) return;
  auto opened = manager->Open(name);
  if (!checks.Expect(opened.has_value(), "config: platform open", opened ? "" : opened.error().message)) return;
  auto read = opened->QueryConfig();
  if (checks.Expect(read.has_value(), "config: platform QueryConfig", read ? "" : read.error().message)) {
    checks.ExpectEq(read->displayName, agent::kDisplayName, "config: platform read-back display name");
    checks.ExpectEq(read->description, agent::kDescription, "config: platform read-back description");
    checks.Expect(read->binaryPath == exe, "config: platform read-back executable", Narrow(read->binaryPath.wstring()));
    checks.Expect(read->startType == platform::StartType::Automatic, "config: platform read-back start type");
  }
}

}  // namespace varlo::wintest
