/*
 * Sets an environment variable of this process, overwriting any value it already had.
 */
#include <cstdlib>

#include "platform/environment.hpp"

namespace varlo::platform {

void SetEnvironment(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

}  // namespace varlo::platform
