/*
 * Keeps one process-wide list of policy observers and passes each event to all of them. Adding
 * appends under a mutex, and each Notify function copies the list under that mutex, then calls the
 * observers outside the lock in the order they were added.
 */
#include "agent/policy/observer.hpp"

#include <mutex>
#include <vector>

namespace varlo::agent::policy {

namespace {

struct Observers {
  std::mutex mu;
  std::vector<std::shared_ptr<PolicyObserver>> list;
};

Observers& observers() {
  // Allocated once and never deleted, so the list stays valid for calls made late in process
  // shutdown.
  static auto* o = new Observers();
  return *o;
}

// A copy, so that an observer may itself add one without a deadlock.
std::vector<std::shared_ptr<PolicyObserver>> observerList() {
  auto& o = observers();
  std::lock_guard lock(o.mu);
  return o.list;
}

}  // namespace

void AddPolicyObserver(std::shared_ptr<PolicyObserver> observer) {
  // A null observer is ignored rather than stored.
  if (!observer) return;
  auto& o = observers();
  std::lock_guard lock(o.mu);
  o.list.push_back(std::move(observer));
}

void NotifyRefusal(const Refusal& refusal) {
  for (const auto& o : observerList()) o->OnRefusal(refusal);
}

void NotifyPolicyChange(const PolicyChange& change) {
  for (const auto& o : observerList()) o->OnPolicyChange(change);
}

void NotifyPolicyDamaged(std::string_view why) {
  for (const auto& o : observerList()) o->OnPolicyDamaged(why);
}

void NotifyGuardEscaped(std::string_view partyID, std::string_view detail) {
  for (const auto& o : observerList()) o->OnGuardEscaped(partyID, detail);
}

}  // namespace varlo::agent::policy
