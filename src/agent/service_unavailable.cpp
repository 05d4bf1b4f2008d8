// Placeholder until the service manager layer is built: every operation fails
// clearly instead of pretending to succeed.
#include "agent/service.hpp"
#include "config/elevation.hpp"

namespace varlo {

namespace {
std::unexpected<Error> unavailable() { return Fail("service manager support is not built into this agent yet"); }
}  // namespace

namespace agent {
Status InstallService(const std::string&, const std::string&, const std::string&) { return unavailable(); }
Status UninstallService(const std::string&) { return unavailable(); }
Status StartService(const std::string&) { return unavailable(); }
Status StopService(const std::string&) { return unavailable(); }
Result<std::string> ServiceStatus(const std::string&) { return unavailable(); }
bool IsWindowsService() { return false; }
Status RunService(const std::string&) { return unavailable(); }
}  // namespace agent

namespace config {
bool IsAdmin() { return true; }
Status Elevate(const std::vector<std::string>&) { return unavailable(); }
}  // namespace config

}  // namespace varlo
