#pragma once
// One record of the audit trail and its line: a JSON object on one line,
// members in a fixed order, those without a value left out, the chain's
// sequence number first and the SHA-256 of the previous line last.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace varlo::agent::audit {

// What a record tells of.
namespace event {
inline constexpr std::string_view kCall = "call";                  // a remote call ended
inline constexpr std::string_view kStarted = "started";            // "sql.exec" about to send its statement
inline constexpr std::string_view kPolicyChange = "policy.change";  // the site's policy changed
inline constexpr std::string_view kProof = "proof";                // a read-only proof's result changed
inline constexpr std::string_view kGuardEscaped = "guard.escaped";  // a read ended its own transaction
inline constexpr std::string_view kUpdate = "update";              // an update fetched, refused or applied
inline constexpr std::string_view kRestart = "restart.requested";
inline constexpr std::string_view kPurge = "purge";                // retention removed old days
inline constexpr std::string_view kAgentStart = "agent.start";
inline constexpr std::string_view kAgentStop = "agent.stop";       // the trail closed in order
inline constexpr std::string_view kAgentStopped = "agent.stopped"; // found at a start: the last run ended without closing
}  // namespace event

// A call's outcome.
namespace outcome {
inline constexpr std::string_view kOk = "ok";
inline constexpr std::string_view kError = "error";
inline constexpr std::string_view kRefused = "refused";
inline constexpr std::string_view kCancelled = "cancelled";  // at the agent's time limit
}  // namespace outcome

// Statement and query texts are kept up to this many bytes (cut at a
// character's start).
inline constexpr std::size_t kMostTextBytes = 64 * 1024;

struct AuditRecord {
  std::uint64_t seq = 0;  // set by the trail
  std::chrono::system_clock::time_point time;
  std::string event;
  std::string partyID;
  std::string method;
  std::string subject;     // the request's subject
  std::string outcome;     // for calls
  std::string rule;        // the policy rule of a refusal
  std::optional<std::uint64_t> rows;
  std::optional<std::uint64_t> replyBytes;
  std::optional<double> durationMs;
  std::optional<std::uint64_t> startedSeq;  // a "sql.exec" end: its "started" record
  std::string text;        // the query or statement (passwords masked), at most kMostTextBytes
  bool textCut = false;
  std::string detail;      // an error's text, a refusal's, what a local event did
  std::string account;     // the local account that made a change
  std::string oldValue;
  std::string newValue;
  std::string fromVersion;
  std::string toVersion;
  std::string anchor;      // a purge: the previous hash the oldest record kept carries
  std::string prev;        // SHA-256 of the previous line, set by the trail
};

// The line of a record (without the line feed). Texts that are not UTF-8
// have their stray bytes replaced.
std::string RecordLine(const AuditRecord& record);
// A line read back; fails for a line that is not a record.
[[nodiscard]] Result<AuditRecord> ParseRecordLine(std::string_view line);

// "2025-03-07T14:05:09.123Z", and back.
std::string UtcTimeText(std::chrono::system_clock::time_point t);
[[nodiscard]] Result<std::chrono::system_clock::time_point> ParseUtcTimeText(std::string_view text);

// The first `bytes` bytes of `text` or fewer, never ending inside a UTF-8
// sequence.
std::string_view CutText(std::string_view text, std::size_t bytes);

// The outcome of a call that failed with `error`: "cancelled" when it was
// cancelled at the agent's time limit, else "error".
std::string_view OutcomeOfError(std::string_view error);

}  // namespace varlo::agent::audit
