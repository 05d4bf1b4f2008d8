#pragma once
// The command line of the policy, for sites that script:
//   agent policy show
//   agent policy set restart allowed|refused
//   agent policy set update any|pinned|refused
//   agent policy set logs allowed|refused
//   agent policy set access PARTY_ID full|read-only|status-only
// Run by an administrator in the agent's folder. A change is written to the
// policy file (which the running agent reads again within a second) and
// logged with the local account that made it. A caller who is not an
// administrator, an unknown party id or a bad value gets a message and a
// non-zero exit code, and nothing changes.
#include <functional>
#include <string>
#include <vector>

namespace varlo::agent::policy {

struct CommandContext {
  std::function<bool()> isAdministrator;
  std::function<std::vector<std::string>()> partyIDs;  // the configured instances
  std::function<std::string()> account;                 // who runs the command
  std::function<void(const std::string&)> print;
};

// `args` after the word "policy". Returns the process's exit code.
int RunPolicyCommand(const std::vector<std::string>& args, const CommandContext& context);
// With the real administrator test, the storage's instances, the process's
// account and standard output.
int RunPolicyCommand(const std::vector<std::string>& args);

}  // namespace varlo::agent::policy
