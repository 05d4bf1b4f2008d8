#pragma once
// The site's policy as the audit trail records it: every change of a setting
// (old and new value, the local account that made it), a policy file that
// could not be used, and a read guard a batch escaped. Refusals are recorded
// by the dispatch with the call they refused.
namespace varlo::agent {

// Subscribes the process's audit trail to the policy's events (once); a
// change of the audit retention is applied to the trail at once.
void RecordPolicyInAuditTrail();
// Gives the trail the retention of the policy in force (the defaults when
// there is no policy file or it cannot be used).
void ApplyPolicyRetention();

}  // namespace varlo::agent
