#pragma once
// Facts about the running process.
#include <filesystem>

#include "base/result.hpp"

namespace varlo::platform {

// Full path of the running executable.
[[nodiscard]] Result<std::filesystem::path> ExecutablePath();

}  // namespace varlo::platform
