#pragma once
// The policy's file, "policy.json" in the agent's working folder beside the
// storage file: its own file, so that neither the storage file's format nor
// the deployment settings the provider ships change, and so that an update
// or a reinstall, which replace only the executable, keep it.
#include <filesystem>
#include <string>

#include "agent/policy/policy.hpp"
#include "base/result.hpp"

namespace varlo::agent::policy {

// What reading the file found.
struct PolicyFileState {
  enum class Kind { Missing, Loaded, Damaged };
  Kind kind = Kind::Missing;
  // For Missing: the defaults (full access, everything allowed).
  SitePolicy policy;
  // For Damaged: why the file could not be used.
  std::string damage;
  // For Loaded: the local account that wrote it, when recorded.
  std::string changedBy;
};

// WorkingDir()/"policy.json".
std::filesystem::path PolicyFile();

// Reads `file`. A missing file is today's behaviour; one that cannot be read
// or parsed is Damaged (never replaced by the defaults).
PolicyFileState ReadPolicyFile(const std::filesystem::path& file);

// Writes `policy` to `file` atomically (temporary file, flush, rename), with
// access for administrators only. Fails with "failed to save the policy:
// <cause>".
[[nodiscard]] Status WritePolicyFile(const std::filesystem::path& file, const SitePolicy& policy,
                                     std::string_view account);

}  // namespace varlo::agent::policy
