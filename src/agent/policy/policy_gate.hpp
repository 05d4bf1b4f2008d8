#pragma once
// The site's policy at work in the running agent: the gate it installs in
// front of every RPC method, the record of each refusal (logged, with the
// refusals of one method on one instance past kLoggedPerMinute a minute
// merged into one counted line), and the read guards that batches escaped.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "agent/endpoint/call_gate.hpp"

namespace varlo::agent::policy {

inline constexpr std::uint64_t kLoggedPerMinute = 60;

// Reads the policy, starts watching its file and installs the gate.
void InstallPolicyGate();
// Removes the gate and stops the watch.
void RemovePolicyGate();

// The gate's decision for one call, with its refusal recorded.
std::optional<CallRefusal> GateCall(const std::string& partyID, const std::string& method, const codec::List& args);

// The update URL to use for "endpoint.update" naming `requested`: the
// deployment's update server when updates are pinned to it, else as named.
std::string EffectiveUpdateURL(const std::string& requested);

// A batch of a read-only instance ended the guard's transaction itself:
// logged, noted as the instance's last error and told to the observers.
void NoteGuardEscaped(const std::string& partyID, std::string_view detail);
// When that last happened to the instance, if ever.
std::optional<std::chrono::system_clock::time_point> GuardEscapedAt(const std::string& partyID);

}  // namespace varlo::agent::policy
