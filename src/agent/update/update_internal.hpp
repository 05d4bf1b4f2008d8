#pragma once
// Pieces of the update module shared by its source files and reachable by its
// tests; not for other modules.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agent/update/update.hpp"
#include "base/result.hpp"

namespace varlo::agent::update_detail {

// `text` without leading and trailing white space (ASCII and Unicode).
std::string trimVersionText(std::string_view text);

// The executable updates derive their paths from (options or the process).
Result<std::filesystem::path> updateExecutablePath(const UpdateOptions& options);

// The download file of `options`: "agent_update.exe" in its temporary folder.
std::filesystem::path downloadFilePath(const UpdateOptions& options);

// Swaps "<exe>.new" in for `exe`, keeping `exe` as "<exe>.old", and records
// the version found in "<exe>.new.version". Returns false when nothing is
// staged, true once the staged file has taken its place.
[[nodiscard]] Result<bool> applyPendingVersionAt(const std::filesystem::path& exe);

// Starts `build` in self-test mode and judges the outcome; logs the version
// text it printed beside `advertised` (the version the server named).
[[nodiscard]] Status selfTestBuild(const std::filesystem::path& build, const std::string& advertised,
                                   const UpdateOptions& options);

// Fails when the storage file cannot be written (a write of the record as
// it stands).
[[nodiscard]] Status checkStorageWritable();

// A build the server offered that was downloaded and then refused (its
// signature did not verify or it failed its self-test) is not fetched again
// by the periodic check for a while: 1 hour after the first refusal of that
// version, doubling up to a day. Another version is fetched at once; a
// request from the central server always fetches. Kept for the process's
// lifetime only.
inline constexpr std::chrono::hours kFirstRefusalWait{1};
inline constexpr std::chrono::hours kLongestRefusalWait{24};
void noteRefusedVersion(const std::string& version);
// How long the periodic check still leaves `version` alone, if at all.
std::optional<std::chrono::steady_clock::duration> refusedVersionWait(const std::string& version);

// Ends the process at once with exit code 1, without any shutdown, so that
// the service manager restarts it.
[[noreturn]] void endProcessForRestart();

}  // namespace varlo::agent::update_detail
