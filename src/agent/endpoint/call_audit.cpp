/*
 * Records one ended call in the audit trail. A non-empty rule means the site's policy refused the
 * call, and that is written as a refusal with its method, query and error. Any other call is
 * written as an ended call, with its outcome, duration, row and byte counts, and the sequence
 * number of its started record.
 */
#include "agent/endpoint/call_audit.hpp"

#include "agent/audit/audit.hpp"

namespace varlo::agent {

void AuditCallEnded(std::string_view partyID, std::string_view subject, const CallFacts& facts,
                    std::optional<std::uint64_t> startedSeq) {
  if (!facts.rule.empty()) {
    // Refused by the site's policy before anything ran.
    audit::RecordRefusal(partyID, facts.method, subject, facts.query, facts.rule, facts.error);
    return;
  }
  audit::CallEnd call;
  call.partyID = partyID;
  call.method = facts.method;
  call.subject = subject;
  call.text = facts.query;
  call.duration = facts.duration;
  call.ok = facts.ok;
  call.error = facts.error;
  call.rows = facts.rows;
  call.replyBytes = facts.replyBytes;
  call.startedSeq = startedSeq;
  audit::RecordCallEnded(call);
}

}  // namespace varlo::agent
