#include <windows.h>

#include <cstdlib>

#include "platform/environment.hpp"

namespace varlo::platform {

// Both the C runtime's copy (read by getenv) and the process block (inherited
// by child processes) are set.
void SetEnvironment(const std::string& name, const std::string& value) {
  _putenv_s(name.c_str(), value.c_str());
  SetEnvironmentVariableA(name.c_str(), value.c_str());
}

}  // namespace varlo::platform
