#include "config/elevation.hpp"

#include "platform/elevation.hpp"
#include "platform/process.hpp"

namespace varlo::config {

namespace {

// Starts `exePath` with `args` through the platform's elevation (the User
// Account Control prompt on Windows) and waits for it.
Status elevateWindows(const std::filesystem::path& exePath, const std::vector<std::string>& args) {
  if (auto st = platform::RunElevated(exePath, args); !st) return Wrap("UAC elevation failed", st.error());
  return Ok();
}

}  // namespace

bool IsAdmin() { return platform::IsAdministrator(); }

Status Elevate(const std::vector<std::string>& args) {
  auto exe = platform::ExecutablePath();
  if (!exe) return Wrap("failed to get executable path", exe.error());
  return elevateWindows(*exe, args);
}

}  // namespace varlo::config
