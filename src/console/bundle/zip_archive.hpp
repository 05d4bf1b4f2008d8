#pragma once
// Zip archives made in memory.
#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace varlo::console {

struct ZipMember {
  std::string name;  // path inside the archive, "/" separated
  std::string data;
};

// The members, deflated, as the bytes of one zip archive, each dated
// `modified`. Fails when libzip does, or when the archive would take more
// than `maxBytes`.
[[nodiscard]] Result<std::string> ZipArchive(const std::vector<ZipMember>& members, std::time_t modified,
                                             std::size_t maxBytes);

}  // namespace varlo::console
