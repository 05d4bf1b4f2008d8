#pragma once
// The console's state for the benchmarks: test deployment settings and a
// storage file with a number of instances in a given working folder.
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "config/storage.hpp"

namespace varlo::bench {

// Sets test deployment values and the service name, points the stand-in
// service manager at an empty folder in `workingDir`, initialises the storage
// there and stores `count` instances (every other one running).
[[nodiscard]] Status SetUpConsoleState(const std::filesystem::path& workingDir, int count);

// The stored instances, in order.
std::vector<config::TInstance> StoredInstances();

}  // namespace varlo::bench
