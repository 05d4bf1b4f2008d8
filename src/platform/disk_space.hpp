#pragma once
// Free space of the volume that holds a folder.
#include <cstdint>
#include <filesystem>

#include "base/result.hpp"

namespace varlo::platform {

struct DiskSpace {
  std::uint64_t available = 0;  // bytes this process may still write there
  std::uint64_t total = 0;      // size of the volume
};

// The space of the volume holding `path` (a folder or a file on it).
[[nodiscard]] Result<DiskSpace> DiskSpaceOf(const std::filesystem::path& path);

}  // namespace varlo::platform
