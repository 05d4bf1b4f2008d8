#pragma once
// File facilities whose guarantees differ per operating system.
#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace varlo::platform {

// Appends `data` with one write to a file opened in append mode, creating it
// (permission bits 0644) when missing. Lines appended concurrently stay whole.
[[nodiscard]] Status AppendToFile(const std::filesystem::path& file, std::string_view data);

// Replaces the contents of `file` so that a crash or a failed write leaves
// either the old or the new contents, never a mix: the data goes to a
// temporary file in the same folder, is flushed to disk and is then renamed
// over `file`. The result is an ordinary file (0644 where that applies).
[[nodiscard]] Status ReplaceFileContents(const std::filesystem::path& file, std::string_view data);

// ReplaceFileContents for a file that only administrators may read or
// change: on Windows its access list grants Administrators and SYSTEM alone
// (nothing inherited from the folder); elsewhere its bits are 0600.
[[nodiscard]] Status ReplacePrivateFileContents(const std::filesystem::path& file, std::string_view data);

}  // namespace varlo::platform
