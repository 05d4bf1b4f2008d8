#pragma once
// File facilities whose guarantees differ per operating system.
#include <cstdint>
#include <filesystem>
#include <optional>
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

// What tells one version of a file from another without reading it: which
// file the path names (device and file number, so that a file put in its
// place is a new one), its size and its modification time in the finest
// unit the system keeps.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  std::uint64_t size = 0;
  std::int64_t writtenNs = 0;  // nanoseconds since 1970-01-01 UTC
  bool operator==(const FileStamp&) const = default;
};

// The stamp of `file`; nothing when it cannot be examined.
std::optional<FileStamp> StampOf(const std::filesystem::path& file);

}  // namespace varlo::platform
