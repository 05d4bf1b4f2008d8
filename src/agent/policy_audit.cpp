/*
 * Connects the policy's events to the audit trail. AuditPolicyObserver records setting changes,
 * damaged policy files and escaped guards. RecordPolicyInAuditTrail registers it once per process
 * through call_once. ApplyPolicyRetention reads the current policy for the trail's limits.
 */
#include "agent/policy_audit.hpp"

#include <memory>
#include <mutex>
#include <string>

#include "agent/audit/audit.hpp"
#include "agent/policy/current_policy.hpp"
#include "agent/policy/observer.hpp"

namespace varlo::agent {

namespace {

class AuditPolicyObserver final : public policy::PolicyObserver {
 public:
  void OnPolicyChange(const policy::PolicyChange& change) override {
    audit::RecordPolicyChange(change.setting, change.before, change.after, change.account);
    // The retention is applied after the change is recorded, so the change reaches the trail
    // before any trimming.
    if (change.setting == "audit-retention") ApplyPolicyRetention();
  }
  void OnPolicyDamaged(std::string_view why) override {
    audit::RecordPolicyChange("policy file", "", "damaged: " + std::string(why), "");
  }
  void OnGuardEscaped(std::string_view partyID, std::string_view detail) override {
    audit::RecordGuardEscaped(partyID, detail);
  }
};

}  // namespace

void ApplyPolicyRetention() {
  audit::Retention retention;
  const auto state = policy::CurrentPolicy();
  // A missing state, a missing file or a damaged file keeps the default-constructed Retention.
  if (state && state->kind == policy::PolicyFileState::Kind::Loaded) {
    retention.days = state->policy.auditDays;
    retention.megabytes = state->policy.auditMegabytes;
  }
  audit::SetProcessRetention(retention);
}

void RecordPolicyInAuditTrail() {
  static std::once_flag once;
  std::call_once(once, [] { policy::AddPolicyObserver(std::make_shared<AuditPolicyObserver>()); });
}

}  // namespace varlo::agent
