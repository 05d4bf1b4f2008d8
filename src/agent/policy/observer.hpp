#pragma once
// Who wants to know what the policy did: each refusal with its rule, each
// change of a setting (old value, new value, the local account that made
// it), a policy file that could not be used and a read guard that a batch
// escaped. A record kept elsewhere (an audit trail) subscribes here without
// touching the policy's insides. Observers are called on the thread where
// the event happened and must return quickly; they are never removed.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace varlo::agent::policy {

struct Refusal {
  std::chrono::system_clock::time_point at;
  std::string partyID;
  std::string method;
  // The rule that refused: "read only", "status only", "remote restart
  // refused", "remote update refused", "update host pinned", "logs refused",
  // "read only not enforced", "policy file damaged".
  std::string rule;
  // The error text the caller was answered ("refused by this computer's
  // policy: ...").
  std::string message;
};

struct PolicyChange {
  std::chrono::system_clock::time_point at;
  // "restart", "update", "logs" or "access <party id>".
  std::string setting;
  std::string before;  // the file's words ("allowed", "read-only", ...)
  std::string after;
  // The local account that made the change, as the writer recorded it.
  std::string account;
};

class PolicyObserver {
 public:
  virtual ~PolicyObserver() = default;
  virtual void OnRefusal(const Refusal&) {}
  virtual void OnPolicyChange(const PolicyChange&) {}
  virtual void OnPolicyDamaged(std::string_view /*why*/) {}
  virtual void OnGuardEscaped(std::string_view /*partyID*/, std::string_view /*detail*/) {}
};

void AddPolicyObserver(std::shared_ptr<PolicyObserver> observer);

// Told to every observer.
void NotifyRefusal(const Refusal& refusal);
void NotifyPolicyChange(const PolicyChange& change);
void NotifyPolicyDamaged(std::string_view why);
void NotifyGuardEscaped(std::string_view partyID, std::string_view detail);

}  // namespace varlo::agent::policy
