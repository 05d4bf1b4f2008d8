#pragma once
// Administrator rights: the test, and re-running the executable elevated.
#include <string>
#include <vector>

#include "base/result.hpp"

namespace varlo::config {

bool IsAdmin();
// Starts this executable elevated with `args` and waits for it to finish.
[[nodiscard]] Status Elevate(const std::vector<std::string>& args);

}  // namespace varlo::config
