/*
 * Runs "agent policy show" and "agent policy set" against the policy file. All outside effects go
 * through a CommandContext: the administrator test, the configured party ids, the account and
 * printing. The second overload fills that context from the real system. A set first checks its
 * arguments and administrator rights, then reads the file itself rather than the running agent's
 * copy. It changes one setting, computes the differences against what was read, writes the file,
 * and only then logs and prints each change. The exit code is 0 on success, 1 when nothing could
 * be changed and 2 for a usage error.
 */
#include "agent/policy/policy_command.hpp"

#include <algorithm>
#include <cstdio>

#include "agent/audit/retention.hpp"

#include "agent/policy/current_policy.hpp"
#include "config/elevation.hpp"
#include "config/log.hpp"
#include "config/storage.hpp"
#include "platform/system_info.hpp"

namespace varlo::agent::policy {

namespace {

const char* const kUsage =
    "Usage: agent policy show\n"
    "       agent policy set restart allowed|refused\n"
    "       agent policy set update any|pinned|refused\n"
    "       agent policy set logs allowed|refused\n"
    "       agent policy set access PARTY_ID full|read-only|status-only\n"
    "       agent policy set audit-retention DAYS MEGABYTES";

// A damaged file prints only its damage. A missing file prints a note and then the defaults in
// force.
void show(const PolicyFileState& state, const std::vector<std::string>& parties, const CommandContext& c) {
  if (state.kind == PolicyFileState::Kind::Damaged) {
    c.print("The policy file cannot be used: " + state.damage);
    c.print("Every data call of the central server is refused until an administrator saves a policy.");
    return;
  }
  if (state.kind == PolicyFileState::Kind::Missing) c.print("No policy file: the defaults are in force.");
  const SitePolicy& p = state.policy;
  c.print("restart: " + std::string(AllowedWord(p.restartAllowed)));
  c.print("update:  " + std::string(UpdateWord(p.update)) + " (" + std::string(UpdateText(p.update)) + ")");
  c.print("logs:    " + std::string(AllowedWord(p.logsAllowed)));
  c.print("audit retention: " + RetentionText(p));
  // Configured instances come first in their own order, followed by any party named only in the
  // file; an unlisted party shows "full".
  std::vector<std::string> all = parties;
  for (const auto& [party, level] : p.access) {
    if (std::find(all.begin(), all.end(), party) == all.end()) all.push_back(party);
  }
  for (const auto& party : all) c.print("access " + party + ": " + std::string(AccessWord(p.AccessOf(party))));
}

}  // namespace

int RunPolicyCommand(const std::vector<std::string>& args, const CommandContext& c) {
  // Usage is checked before administrator rights, so wrong arguments return 2 even for a
  // non-administrator.
  if (args.empty() || (args[0] != "show" && args[0] != "set")) {
    c.print(kUsage);
    return 2;
  }
  if (!c.isAdministrator()) {
    c.print("The policy can be read and changed only by an administrator of this computer.");
    return 1;
  }
  const PolicyFileState state = ReadPolicyFile(PolicyFile());
  const std::vector<std::string> parties = c.partyIDs();
  if (args[0] == "show") {
    if (args.size() != 1) {
      c.print(kUsage);
      return 2;
    }
    show(state, parties, c);
    return 0;
  }
  // When the file is damaged, state.policy holds no saved settings, so writing here would replace
  // the file with those settings plus one change.
  if (state.kind == PolicyFileState::Kind::Damaged) {
    c.print("The policy file cannot be used (" + state.damage +
            "): nothing was changed. Save a policy in the console, or remove the file to go back to the defaults.");
    return 1;
  }
  SitePolicy next = state.policy;
  // access and audit-retention take two values, the others one. For example, ["set", "access",
  // "P1", "full"] must have 4 entries and ["set", "update", "pinned"] must have 3.
  const std::size_t want = args.size() >= 2 && (args[1] == "access" || args[1] == "audit-retention") ? 4 : 3;
  if (args.size() != want) {
    c.print(kUsage);
    return 2;
  }
  const std::string& setting = args[1];
  // The last argument is the value; audit-retention reads args[2] and args[3] instead.
  const std::string& value = args.back();
  if (setting == "restart" || setting == "logs") {
    const auto allowed = ParseAllowedWord(value);
    if (!allowed) {
      c.print("Bad value for " + setting + ": \"" + value + "\" (allowed or refused). Nothing was changed.");
      return 1;
    }
    (setting == "restart" ? next.restartAllowed : next.logsAllowed) = *allowed;
  } else if (setting == "update") {
    const auto mode = ParseUpdateWord(value);
    if (!mode) {
      c.print("Bad value for update: \"" + value + "\" (any, pinned or refused). Nothing was changed.");
      return 1;
    }
    next.update = *mode;
  } else if (setting == "audit-retention") {
    const auto retention = audit::ParseRetention(args[2], args[3]);
    if (!retention) {
      c.print("Bad audit retention: " + retention.error().message + ". Nothing was changed.");
      return 1;
    }
    next.auditDays = retention->days;
    next.auditMegabytes = retention->megabytes;
  } else if (setting == "access") {
    const std::string& party = args[2];
    // Only configured party ids can be set, though the file may still hold others.
    if (std::find(parties.begin(), parties.end(), party) == parties.end()) {
      c.print("Unknown instance: \"" + party + "\" is not a configured party id. Nothing was changed.");
      return 1;
    }
    const auto level = ParseAccessWord(value);
    if (!level) {
      c.print("Bad access level: \"" + value + "\" (full, read-only or status-only). Nothing was changed.");
      return 1;
    }
    next.access[party] = *level;
  } else {
    c.print("Unknown setting: \"" + setting + "\".");
    c.print(kUsage);
    return 2;
  }
  const std::string account = c.account();
  // Computed before the write, against the policy that was just read.
  const auto changes = Differences(state.policy, next, account);
  // The file is rewritten, with this account, even when no setting differs.
  if (auto st = WritePolicyFile(PolicyFile(), next, account); !st) {
    c.print(st.error().message);
    return 1;
  }
  for (const auto& change : changes) {
    // Logged only after the write succeeds, so a failed save logs nothing.
    config::Log("Policy set on the command line by", account + ":", change.setting, change.before, "->", change.after);
  }
  if (changes.empty()) c.print("Unchanged.");
  for (const auto& change : changes) c.print(change.setting + ": " + change.before + " -> " + change.after);
  return 0;
}

int RunPolicyCommand(const std::vector<std::string>& args) {
  CommandContext c;
  c.isAdministrator = [] { return config::IsAdmin(); };
  c.partyIDs = [] {
    std::vector<std::string> out;
    for (const auto& instance : config::StorageSnapshot().Instances) out.push_back(instance.PartyID);
    return out;
  };
  c.account = [] {
    std::string name = platform::CurrentAccountName();
    // An empty account name is logged and written as a fixed phrase instead.
    return name.empty() ? std::string("an unknown account") : name;
  };
  c.print = [](const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    // Each line is flushed at once, so scripts see output in order.
    std::fflush(stdout);
  };
  return RunPolicyCommand(args, c);
}

}  // namespace varlo::agent::policy
