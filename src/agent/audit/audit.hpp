#pragma once
// The process's audit trail and what the rest of the agent records in it:
// every remote call when it ends, the "started" record of a statement that
// changes data, and the local events (policy changes, proofs, the read-only
// guard, updates, restarts). Each of these does nothing while no trail is
// open (a command-line run, a test without one).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "agent/audit/audit_trail.hpp"
#include "agent/audit/retention.hpp"
#include "base/result.hpp"

namespace varlo::agent::audit {

// The trail's folder inside the agent's working folder.
std::filesystem::path TrailFolder(const std::filesystem::path& workingDir);

// Opens the trail the records go to (the run loop, at its start), with the
// retention last set by SetProcessRetention; fills the instances' activity
// with the calls the trail holds. Closing writes its last records.
[[nodiscard]] Status OpenProcessTrail(TrailOptions options);
void CloseProcessTrail();
std::shared_ptr<AuditTrail> ProcessTrail();

// The retention the site's policy sets ("audit-retention DAYS MEGABYTES",
// read with ParseRetention): whoever loads or changes the policy calls this;
// applied to the open trail at once and to any opened later. The default
// (365 days, 1024 MB) holds until then.
void SetProcessRetention(const Retention& retention);
Retention ProcessRetention();

// A remote call that has ended, as the dispatcher saw it.
struct CallEnd {
  std::string_view partyID;
  std::string_view method;
  std::string_view subject;
  std::string_view text;  // the query or statement; cut to kMostTextBytes
  std::chrono::nanoseconds duration{0};
  bool ok = true;
  std::string_view error;
  std::optional<std::uint64_t> rows;
  std::optional<std::uint64_t> replyBytes;
  std::optional<std::uint64_t> startedSeq;  // the call's "started" record
};
void RecordCallEnded(const CallEnd& call);

// A statement about to be sent: written and on the disk when this returns,
// with its sequence number for the call's end record; nullopt when no trail
// is open. Fails when the trail is open and the record cannot be written:
// the statement must then not be sent.
[[nodiscard]] Result<std::optional<std::uint64_t>> RecordStatementStarting(std::string_view partyID,
                                                                           std::string_view method,
                                                                           std::string_view subject,
                                                                           std::string_view text);

// A call the site's policy refused before any of it ran: `rule` names the
// rule ("sql.exec on a read-only instance"), `refusal` is the reply's text.
void RecordRefusal(std::string_view partyID, std::string_view method, std::string_view subject,
                   std::string_view text, std::string_view rule, std::string_view refusal);
// A change of the site's policy: the setting ("access party-1",
// "audit-retention"), its old and new value and the local account that made it.
void RecordPolicyChange(std::string_view setting, std::string_view oldValue, std::string_view newValue,
                        std::string_view account);
// A read-only proof whose result changed ("enforced", or why not).
void RecordProofResult(std::string_view partyID, std::string_view result);
// A read that ended its own transaction and escaped the read-only guard.
void RecordGuardEscaped(std::string_view partyID, std::string_view detail);
// An update "fetched", "refused" or "applied", from and to version.
void RecordUpdate(std::string_view what, std::string_view fromVersion, std::string_view toVersion,
                  std::string_view detail);
void RecordRestartRequested(std::string_view detail);

}  // namespace varlo::agent::audit
