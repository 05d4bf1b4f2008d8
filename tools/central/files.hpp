#pragma once
// Writing the central folder's files: every file is written whole (a
// temporary beside it, then renamed), with its mode set before any byte of
// it is written, so a secret is never readable by others even for a moment.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace varlo::central {

inline constexpr std::filesystem::perms kSecretMode = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
inline constexpr std::filesystem::perms kPublicMode =
    kSecretMode | std::filesystem::perms::group_read | std::filesystem::perms::others_read;

[[nodiscard]] Status WriteFileWithMode(const std::filesystem::path& file, std::string_view text,
                                       std::filesystem::perms mode);
[[nodiscard]] Result<std::string> ReadWholeFile(const std::filesystem::path& file);
// Creates `dir` (and its parents) readable by its owner only.
[[nodiscard]] Status MakePrivateDirectory(const std::filesystem::path& dir);

}  // namespace varlo::central
