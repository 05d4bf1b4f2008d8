#pragma once
// Checks the trail's chain: every record carries the SHA-256 of the line
// before it and the next sequence number, the first record kept follows
// either nothing or the last record a recorded purge removed, and the chain
// reaches the record the head file names.
#include <cstdint>
#include <filesystem>
#include <string>

namespace varlo::agent::audit {

struct VerifyReport {
  bool ok = true;
  std::uint64_t records = 0;  // records checked
  std::size_t files = 0;
  // The first record that does not match (when not ok).
  std::filesystem::path file;
  std::uint64_t line = 0;
  std::string reason;
};

VerifyReport VerifyTrail(const std::filesystem::path& folder);

}  // namespace varlo::agent::audit
