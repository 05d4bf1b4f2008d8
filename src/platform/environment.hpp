#pragma once
// Process environment variables.
#include <string>

namespace varlo::platform {

// Sets (overwrites) a variable of this process.
void SetEnvironment(const std::string& name, const std::string& value);

}  // namespace varlo::platform
