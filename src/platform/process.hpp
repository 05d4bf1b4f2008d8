#pragma once
// Facts about the running process.
#include <filesystem>

#include "base/result.hpp"

namespace varlo::platform {

// Full path of the running executable.
[[nodiscard]] Result<std::filesystem::path> ExecutablePath();

// The folder for temporary files (TMPDIR, or /tmp; on Windows GetTempPath).
[[nodiscard]] Result<std::filesystem::path> TemporaryDirectory();

}  // namespace varlo::platform
