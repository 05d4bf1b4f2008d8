#pragma once
// Administrator rights of the running process, and running a program with
// them.
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace varlo::platform {

// True when this process has administrator rights. On Windows: the command
// "net session" succeeds (its output discarded); elsewhere: the effective
// user is root. A check that cannot run answers false.
bool IsAdministrator();

// Starts `program` with `args` with administrator rights and waits for it to
// end: through PowerShell's "Start-Process -Verb runas -Wait" on Windows (the
// User Account Control prompt), through sudo elsewhere. Standard output and
// standard error are this process's own. Fails when the elevating command
// cannot be started or ends with a non-zero exit code; the elevated
// program's own exit code is not passed back on Windows.
[[nodiscard]] Status RunElevated(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace varlo::platform
