#pragma once
// The policy in force in this process: read from its file at start and again
// whenever the file changes (a watch looks several times a second), so that
// a change made with the command line or the console is in force within a
// second, without a restart. Every change is logged with the account that
// made it and told to the observers; a damaged file is logged and puts the
// agent in its fail-closed state until an administrator saves a policy.
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "agent/policy/observer.hpp"
#include "agent/policy/policy_file.hpp"

namespace varlo::agent::policy {

// The state as last read (Missing before the first read).
std::shared_ptr<const PolicyFileState> CurrentPolicy();

// Reads the file now. `file` empty: PolicyFile().
void LoadPolicy(const std::filesystem::path& file = {});

// Whether builds may be fetched without a request (the periodic check): not
// when updates are refused, nor while the file cannot be read.
bool PeriodicUpdatesAllowed();

// Writes `policy` to the file for `account` and puts it in force at once.
[[nodiscard]] Status SavePolicy(const SitePolicy& policy, std::string_view account,
                                const std::filesystem::path& file = {});

// The settings that differ, one change each.
std::vector<PolicyChange> Differences(const SitePolicy& before, const SitePolicy& after, std::string_view account);

// Watches the file until StopPolicyWatch: a change is read within
// kWatchInterval. Starting it again while it runs does nothing.
inline constexpr std::chrono::milliseconds kWatchInterval{200};
void StartPolicyWatch(const std::filesystem::path& file = {});
void StopPolicyWatch();

}  // namespace varlo::agent::policy
