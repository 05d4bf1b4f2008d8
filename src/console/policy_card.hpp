#pragma once
// The console's view of this computer's policy: the Policy card of the
// instance editor (the instance's access level, the proof of a read-only
// login and the T-SQL that makes one), the Policy card of the service panel
// (remote restart, remote update, the log over the network), and the red
// banner at the top of the console while the policy file cannot be used.
//
// Narrowing applies at once; widening first shows what the central server
// will then be able to do and applies only when confirmed. A save writes the
// policy file (which mends a damaged one) with the local account behind the
// console's connection as the one who changed it.
#include <string>

#include "config/storage.hpp"
#include "ui/action/context.hpp"
#include "ui/action/registry.hpp"

namespace varlo::console {

// The editor's card for a stored instance (its party id and database prefix).
std::string InstancePolicyCard(ui::Context& ctx, const config::TInstance& instance);
// The service panel's card of the agent-wide settings.
std::string AgentPolicyCard(ui::Context& ctx);
// The banner while the policy file is damaged, saying why; an empty holder
// otherwise (a save from a card removes the banner in place).
std::string PolicyBanner();

// The action of both cards: a setting clicked, a widening confirmed or
// declined. Answers with the card it came from.
std::string PolicySet(ui::Context& ctx);

// The line of a read-only proof for the editor's test results ("OK - read
// only: enforced by SQL Server" or "FAIL - read only is not enforced: ..."),
// proven on a connection of the console's own with `instance`'s settings.
std::string ProveSettingsLine(const config::TInstance& instance, int loginTimeoutSeconds);

namespace actions {
const ui::Handler& PolicySet();
}

}  // namespace varlo::console
