#pragma once
// Random identifiers for the console: bytes from the system's
// cryptographically secure source, and texts drawn uniformly from an
// alphabet.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace varlo::console {

[[nodiscard]] Result<std::vector<std::uint8_t>> secureRandomBytes(std::size_t count);

// `length` characters, each uniform over `alphabet` (at most 256 characters),
// without modulo bias.
[[nodiscard]] Result<std::string> secureRandomText(std::string_view alphabet, std::size_t length);

}  // namespace varlo::console
