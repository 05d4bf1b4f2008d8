#pragma once
// The storage file's JSON form, separate from the process-wide record.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/storage.hpp"

namespace varlo::config {

// What the file held; an absent or null list stays unset so that the loader
// can warn about it.
struct ParsedStorage {
  std::optional<TAgentAccess> access;
  std::optional<std::vector<TInstance>> instances;
  std::optional<std::vector<TIdentifier>> identifiers;
  std::optional<std::string> version;
};

[[nodiscard]] Result<ParsedStorage> ParseStorageText(std::string_view text);

// The file's layout: two-space indentation, keys in the record's order.
std::string WriteStorageText(const std::optional<TAgentAccess>& access, const std::vector<TInstance>& instances,
                             const std::vector<TIdentifier>& identifiers, const std::optional<std::string>& version);

}  // namespace varlo::config
