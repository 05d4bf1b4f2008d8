#pragma once
// What this computer's administrator lets the central server do: the
// agent-wide settings (remote restart, remote update, the log) and an access
// level per instance. Kept only on the site, in a file of its own that no
// RPC method reads or changes (policy_file.hpp).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace varlo::agent::policy {

enum class AccessLevel { Full, ReadOnly, StatusOnly };
enum class UpdateMode { Any, Pinned, Refused };

struct SitePolicy {
  bool restartAllowed = true;
  UpdateMode update = UpdateMode::Any;
  bool logsAllowed = true;
  // Instances not named here have full access.
  std::map<std::string, AccessLevel, std::less<>> access;
  // How long the audit trail keeps its days: a number of days and a size in
  // all, the oldest day going first.
  int auditDays = 365;
  std::uint64_t auditMegabytes = 1024;

  AccessLevel AccessOf(std::string_view partyID) const;
  bool operator==(const SitePolicy&) const = default;
};

// The words of the file and of the command line: "full", "read-only",
// "status-only"; "any", "pinned", "refused"; "allowed", "refused".
std::string_view AccessWord(AccessLevel level);
std::optional<AccessLevel> ParseAccessWord(std::string_view word);
std::string_view UpdateWord(UpdateMode mode);
std::optional<UpdateMode> ParseUpdateWord(std::string_view word);
std::string_view AllowedWord(bool allowed);
std::optional<bool> ParseAllowedWord(std::string_view word);

// How a person reads them: "full", "read only", "status only"; "allowed
// from any URL the central server names", "only from the deployment's
// update host", "refused".
std::string_view AccessText(AccessLevel level);
std::string_view UpdateText(UpdateMode mode);
// "365 days, 1024 MB".
std::string RetentionText(const SitePolicy& policy);

// The file's JSON text (keys in ascending order, one setting a line) and
// back. Parsing fails on anything it does not know, so that a damaged or
// mistyped file is never taken for a policy it does not say.
// `changedBy` is the local account that wrote it, kept in the file so that
// the running agent learns who made a change it reloads.
std::string SerializePolicy(const SitePolicy& policy, std::string_view changedBy = {});
[[nodiscard]] Result<SitePolicy> ParsePolicy(std::string_view text, std::string* changedBy = nullptr);

// Whether going from `before` to `after` lets the central server do
// something it could not do before; the sentences say what, one per
// setting widened ("restart the agent", ...). Empty when nothing widens.
std::vector<std::string> Widenings(const SitePolicy& before, const SitePolicy& after);

}  // namespace varlo::agent::policy
