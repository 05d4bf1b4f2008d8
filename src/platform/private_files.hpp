#pragma once
// Folders and files kept from the machine's ordinary users: only the
// administrators and the system may open them (Windows: a protected access
// list granting Administrators and SYSTEM full control, inherited by what is
// made inside; elsewhere: owner-only permission bits, the agent running as
// root). Files in them are appended to and made durable on demand.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "base/result.hpp"

namespace varlo::platform {

// Creates `folder` (and its parents) when missing and restricts it to the
// administrators and the system; an existing folder gets the same rights
// again, so that rights loosened by hand are set right at the next start.
[[nodiscard]] Status MakePrivateFolder(const std::filesystem::path& folder);

// A file opened for appending (created owner-only when missing). Appends
// from several threads must be serialised by the caller; Sync may run at
// the same time as an append and makes everything appended before it
// durable.
class DurableAppender {
 public:
  [[nodiscard]] static Result<std::unique_ptr<DurableAppender>> Open(const std::filesystem::path& file);
  virtual ~DurableAppender() = default;
  // Writes all of `data` at the end of the file.
  [[nodiscard]] virtual Status Append(std::string_view data) = 0;
  // Waits until what was appended is on the disk.
  [[nodiscard]] virtual Status Sync() = 0;
  virtual const std::filesystem::path& path() const = 0;
};

}  // namespace varlo::platform
