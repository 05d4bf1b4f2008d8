#pragma once
// The decision in front of every RPC method: from the policy in force, the
// instance and the method (and, for "endpoint.update", the URL it names)
// alone, so that a refusal never depends on load or timing. A read-only
// instance's reads are let through only on the condition that the read-only
// proof holds (the caller asks it).
#include <optional>
#include <string>
#include <string_view>

#include "agent/policy/policy_file.hpp"
#include "codec/value.hpp"

namespace varlo::agent::policy {

// "refused by this computer's policy: "
extern const std::string kRefusedPrefix;

struct GateDecision {
  // Set when the call is refused.
  std::optional<std::string> rule;
  std::string message;
  // The call may run once the instance's read-only proof holds.
  bool needsProof = false;
};

// `pinnedHost` is the deployment's update server ("https://host[:port]"),
// the only one an update may come from when updates are pinned.
GateDecision Decide(const PolicyFileState& state, std::string_view partyID, std::string_view method,
                    const codec::List& args, std::string_view pinnedHost);

// The refusal of a read-only instance's read whose proof failed; `reason`
// is "read only is not enforced: ...".
GateDecision NotEnforced(std::string_view reason);

// "scheme://host:port" of a URL, in lower case, with the scheme's port made
// explicit; empty when the URL has no host.
std::string UrlOrigin(std::string_view url);

// The data methods: the ones that work on the instance's databases.
bool IsDataMethod(std::string_view method);
// The data methods that only read.
bool IsReadMethod(std::string_view method);

}  // namespace varlo::agent::policy
