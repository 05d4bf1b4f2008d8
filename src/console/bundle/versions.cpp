// The versions of what the agent is made of and runs on, and the service's
// registration with the service manager.
#include <nats/nats.h>
#include <openssl/crypto.h>
#include <openssl/opensslv.h>
#include <zip.h>

#include "agent/service/service_control.hpp"
#include "agent/sql/connection_string.hpp"
#include "agent/sql/odbc.hpp"
#include "agent/version.hpp"
#include "console/bundle/support_bundle.hpp"
#include "platform/service_manager.hpp"
#include "platform/system_info.hpp"

namespace varlo::console {

namespace {

// Gives every version line a value: an empty text becomes "(unknown)".
std::string orUnknown(std::string text) { return text.empty() ? std::string("(unknown)") : text; }

// The driver manager's version ("03.80.0000" style), asked of a connection
// handle that is never connected; the wide call exists on every driver
// manager, and the version is ASCII.
std::string driverManagerVersion(SQLHENV env) {
  // The connection handle is only allocated, never connected. Once allocation succeeds, it is
  // freed before the function returns.
  SQLHDBC dbc = SQL_NULL_HDBC;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) return {};
  SQLWCHAR buffer[64] = {};
  SQLSMALLINT length = 0;
  // The length given is in bytes and one character short of the array, so the last element stays
  // zero even when the answer is cut short. `length` is not used; the copy below stops at the
  // first zero.
  const SQLRETURN rc = SQLGetInfoW(dbc, SQL_DM_VER, buffer, sizeof buffer - sizeof(SQLWCHAR), &length);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  if (!SQL_SUCCEEDED(rc)) return {};
  std::string out;
  for (const SQLWCHAR c : buffer) {
    if (c == 0) break;
    // Each character above 127 becomes '?', so a version such as "03.80.0000" passes through
    // unchanged.
    out += c < 128 ? static_cast<char>(c) : '?';
  }
  return out;
}

// If the ODBC environment cannot be created, only one line is returned. Otherwise there are three:
// the driver manager, the driver and the installed drivers.
std::string odbcLines(const config::Deployment& deployment) {
  std::string out;
  auto env = agent::odbc::Environment::Create();
  if (!env) return "ODBC driver manager: unavailable (" + env.error().message + ")\n";
  out += "ODBC driver manager: " + orUnknown(driverManagerVersion((*env)->handle())) + "\n";
  const std::vector<std::string> installed = agent::odbc::InstalledDrivers((*env)->handle());
  // A driver fixed by the build takes precedence. ChooseDriver is asked only without one, and
  // whether `sqlDriver` is empty decides which reason is printed.
  if (auto builtIn = agent::BuiltInDriver()) {
    out += "ODBC driver: " + builtIn->name + " (fixed by the build)\n";
  } else if (auto chosen = agent::ChooseDriver(installed, deployment.sqlDriver)) {
    out += "ODBC driver: " + chosen->name + (deployment.sqlDriver.empty() ? " (chosen among those installed)\n"
                                                                          : " (named by the deployment)\n");
  } else {
    out += "ODBC driver: none usable (" + chosen.error().message + ")\n";
  }
  out += "ODBC drivers installed:";
  if (installed.empty()) out += " none";
  // Joins the names with ", ", for example "ODBC drivers installed: A, B".
  for (std::size_t i = 0; i < installed.size(); ++i) out += (i == 0 ? " " : ", ") + installed[i];
  out += "\n";
  return out;
}

const char* startTypeWord(platform::StartType type) {
  switch (type) {
    case platform::StartType::Automatic: return "automatic";
    case platform::StartType::Manual: return "manual";
    case platform::StartType::Disabled: return "disabled";
  }
  // Reached for any value outside the three listed.
  return "unknown";
}

}  // namespace

// One line per item, each ending in "\n", with the ODBC lines last.
std::string VersionsText(const config::StorageData& data, const config::Deployment& deployment) {
  std::string out;
  out += "Agent build: " + std::string(agent::BuildVersion()) + "\n";
  out += "Agent version recorded by the last update: " + data.Version.value_or("(none)") + "\n";
  out += "Operating system: " + orUnknown(platform::OperatingSystem()) + "\n";
  out += "Host name: " + orUnknown(platform::HostName()) + "\n";
  out += "Messaging library (nats.c): " + orUnknown(nats_GetVersion()) + "\n";
  // The first version is the one the loaded library reports at run time; the text in parentheses
  // is fixed when the code is compiled, so the two can differ.
  out += "TLS library: " + orUnknown(OpenSSL_version(OPENSSL_VERSION)) + " (built with " OPENSSL_VERSION_TEXT ")\n";
  out += "Zip library (libzip): " + orUnknown(zip_libzip_version()) + "\n";
  out += odbcLines(deployment);
  return out;
}

// Stops early in three cases: no name, no connection to the service manager, and a service that
// cannot be opened. An open failure is shown as "Registered: no" without its cause. Failures of
// the later queries are reported on their own line, and the rest of the text still follows.
std::string ServiceText(const std::string& serviceName) {
  if (serviceName.empty()) return "Service: no service name is set\n";
  std::string out = "Service: " + serviceName + "\n";
  auto manager = platform::ConnectServiceManager();
  if (!manager) return out + "Registered: unknown (failed to connect to service manager: " + manager.error().message + ")\n";
  auto service = manager->Open(serviceName);
  if (!service) return out + "Registered: no\n";
  out += "Registered: yes\n";
  if (auto config = service->QueryConfig()) {
    out += "Display name: " + config->displayName + "\n";
    out += "Start type: " + std::string(startTypeWord(config->startType)) + "\n";
    out += "Program: " + config->binaryPath.string() + "\n";
  } else {
    out += "Start type: unknown (" + config.error().message + ")\n";
  }
  if (auto status = service->Query()) {
    out += "State: " + agent::ServiceStateWord(status->state);
    // A process id of 0 is left out.
    if (status->processId != 0) out += " (process " + std::to_string(status->processId) + ")";
    out += "\n";
    if (status->win32ExitCode != 0) {
      out += "Last exit code: " + std::to_string(status->win32ExitCode);
      // The service-specific code is shown only when the main exit code equals
      // platform::kServiceSpecificError.
      if (status->win32ExitCode == platform::kServiceSpecificError) {
        out += " (service-specific " + std::to_string(status->serviceSpecificExitCode) + ")";
      }
      out += "\n";
    }
  } else {
    out += "State: unknown (" + status.error().message + ")\n";
  }
  // When the recovery settings cannot be read, the recovery line is left out entirely.
  if (auto recovery = service->QueryFailureActions()) {
    out += recovery->restartDelays.empty() ? "Recovery: none" : "Recovery: restart after";
    for (std::size_t i = 0; i < recovery->restartDelays.size(); ++i) {
      // Each delay's count is divided by 1000 and truncated, so a count of 1500 shows as "1 s".
      out += (i == 0 ? " " : ", ") + std::to_string(recovery->restartDelays[i].count() / 1000) + " s";
    }
    out += "; failure count reset after " + std::to_string(recovery->resetPeriod.count()) + " s\n";
  }
  return out;
}

}  // namespace varlo::console
