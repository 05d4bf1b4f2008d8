/*
 * Process-wide front of the audit trail: one leaked ProcessState holds the open trail and the
 * retention under a mutex. Each Record function builds an AuditRecord and gets a shared copy of
 * the trail through ProcessTrail. The record is dropped while no trail is open, and the mutex is
 * never held while writing. Retention set before opening applies once the trail opens.
 */
#include "agent/audit/audit.hpp"

#include <mutex>

#include "agent/audit/activity_history.hpp"
#include "config/log.hpp"

namespace varlo::agent::audit {

namespace {

struct ProcessState {
  std::mutex mu;
  std::shared_ptr<AuditTrail> trail;
  Retention retention;
};

ProcessState& state() {
  static auto* s = new ProcessState();  // records may still come while the process ends
  return *s;
}

void add(AuditRecord record) {
  if (auto trail = ProcessTrail()) trail->Add(std::move(record));
}

std::string textOf(std::string_view text, bool& cut) {
  const std::string_view kept = CutText(text, kMostTextBytes);
  // Callers pass the record's textCut, so the record shows when its text was shortened to
  // kMostTextBytes.
  cut = kept.size() < text.size();
  return std::string(kept);
}

}  // namespace

std::filesystem::path TrailFolder(const std::filesystem::path& workingDir) { return workingDir / "audit"; }

Status OpenProcessTrail(TrailOptions options) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  // Only one trail per process; a second open fails and leaves the first untouched.
  if (s.trail) return Fail("failed to open the audit trail: it is open already");
  options.retention = s.retention;
  auto trail = AuditTrail::Open(std::move(options));
  if (!trail) return std::unexpected(trail.error());
  // Activity is restored while s.mu is held and before the trail is published, so ProcessTrail
  // callers wait for the restore to finish and no new record reaches the trail before it.
  RestoreActivity((*trail)->folder());
  s.trail = std::move(*trail);
  return Ok();
}

void CloseProcessTrail() {
  std::shared_ptr<AuditTrail> trail;
  {
    auto& s = state();
    std::lock_guard lock(s.mu);
    // The trail is taken out under the lock and closed after it, so ProcessTrail callers are not
    // held up by Close, and a second close finds nothing to close.
    trail.swap(s.trail);
  }
  if (trail) trail->Close();
}

std::shared_ptr<AuditTrail> ProcessTrail() {
  auto& s = state();
  std::lock_guard lock(s.mu);
  return s.trail;
}

void SetProcessRetention(const Retention& retention) {
  auto& s = state();
  std::shared_ptr<AuditTrail> trail;
  {
    std::lock_guard lock(s.mu);
    // Kept so that a trail opened later gets it too; the open trail is updated outside the lock.
    s.retention = retention;
    trail = s.trail;
  }
  if (trail) trail->SetRetention(retention);
}

Retention ProcessRetention() {
  auto& s = state();
  std::lock_guard lock(s.mu);
  return s.retention;
}

void RecordCallEnded(const CallEnd& call) {
  auto trail = ProcessTrail();
  if (!trail) return;
  AuditRecord r;
  r.event = event::kCall;
  r.partyID = call.partyID;
  r.method = call.method;
  r.subject = call.subject;
  r.text = textOf(call.text, r.textCut);
  // The duration is stored as fractional milliseconds: 1500 µs becomes 1.5.
  r.durationMs = std::chrono::duration<double, std::milli>(call.duration).count();
  r.outcome = call.ok ? outcome::kOk : OutcomeOfError(call.error);
  if (!call.ok) r.detail = call.error;
  r.rows = call.rows;
  r.replyBytes = call.replyBytes;
  r.startedSeq = call.startedSeq;
  trail->Add(std::move(r));
}

Result<std::optional<std::uint64_t>> RecordStatementStarting(std::string_view partyID, std::string_view method,
                                                             std::string_view subject, std::string_view text) {
  auto trail = ProcessTrail();
  // No trail is a success with no sequence, while a failed durable write is logged and returned as
  // an error, so the caller can tell the two apart.
  if (!trail) return std::optional<std::uint64_t>();
  AuditRecord r;
  r.event = event::kStarted;
  r.partyID = partyID;
  r.method = method;
  r.subject = subject;
  r.text = textOf(text, r.textCut);
  auto seq = trail->AddDurable(std::move(r));
  if (!seq) {
    config::Log("Audit trail:", seq.error());
    return std::unexpected(seq.error());
  }
  return std::optional<std::uint64_t>(*seq);
}

void RecordRefusal(std::string_view partyID, std::string_view method, std::string_view subject,
                   std::string_view text, std::string_view rule, std::string_view refusal) {
  AuditRecord r;
  r.event = event::kCall;
  r.partyID = partyID;
  r.method = method;
  r.subject = subject;
  r.text = textOf(text, r.textCut);
  r.outcome = outcome::kRefused;
  r.rule = rule;
  r.detail = refusal;
  // A refusal ran nothing, so its duration is 0. When detail is empty, RestoreActivity rebuilds
  // the error as "refused: " followed by the rule.
  r.durationMs = 0;
  add(std::move(r));
}

void RecordPolicyChange(std::string_view setting, std::string_view oldValue, std::string_view newValue,
                        std::string_view account) {
  AuditRecord r;
  r.event = event::kPolicyChange;
  r.detail = setting;
  r.oldValue = oldValue;
  r.newValue = newValue;
  r.account = account;
  add(std::move(r));
}

void RecordProofResult(std::string_view partyID, std::string_view result) {
  AuditRecord r;
  r.event = event::kProof;
  r.partyID = partyID;
  r.detail = result;
  add(std::move(r));
}

void RecordGuardEscaped(std::string_view partyID, std::string_view detail) {
  AuditRecord r;
  r.event = event::kGuardEscaped;
  r.partyID = partyID;
  r.detail = detail;
  add(std::move(r));
}

void RecordUpdate(std::string_view what, std::string_view fromVersion, std::string_view toVersion,
                  std::string_view detail) {
  AuditRecord r;
  r.event = event::kUpdate;
  // The kind of update is stored in the outcome field.
  r.outcome = what;
  r.fromVersion = fromVersion;
  r.toVersion = toVersion;
  r.detail = detail;
  add(std::move(r));
}

void RecordRestartRequested(std::string_view detail) {
  AuditRecord r;
  r.event = event::kRestart;
  r.detail = detail;
  add(std::move(r));
}

}  // namespace varlo::agent::audit
