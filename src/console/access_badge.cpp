/*
 * Builds the dashboard badge HTML for one party from the process's current policy state. A damaged
 * policy file takes precedence over the access level. Read-only access is refined by the last
 * read-only proof verdict for that party. An escaped-guard marker can be appended after whichever
 * badge was chosen. Every badge is a span with one shared base class list and one of three colour
 * sets.
 */
#include "console/access_badge.hpp"

#include "agent/policy/current_policy.hpp"
#include "agent/policy/policy_gate.hpp"
#include "agent/policy/read_only_proof.hpp"
#include "console/console.hpp"
#include "ui/element/elements.hpp"

namespace varlo::console {

namespace {

constexpr const char* kAccessGreen = "bg-green-500/10 border-green-500/20 text-green-600 dark:text-green-400";
constexpr const char* kAccessAmber = "bg-amber-500/10 border-amber-500/20 text-amber-600 dark:text-amber-400";
constexpr const char* kAccessRed = "bg-red-500/10 border-red-500/30 text-red-600 dark:text-red-400";

// colours is appended after the shared classes, so it must supply the background, border and text
// colours; the badge text passes through Text before becoming the span's content.
std::string accessBadgeSpan(const char* colours, const std::string& text) {
  return ui::Span(std::string("access-badge text-[10px] font-mono px-2 py-0.5 rounded border ") + colours)(Text(text));
}

}  // namespace

std::string AccessBadge(const std::string& partyID) {
  using agent::policy::AccessLevel;
  const auto state = agent::policy::CurrentPolicy();
  std::string out;
  // Checked first, so when the file is damaged no access level is read from its policy.
  if (state->kind == agent::policy::PolicyFileState::Kind::Damaged) {
    out = accessBadgeSpan(kAccessRed, "Policy file damaged: data calls refused");
  } else {
    switch (state->policy.AccessOf(partyID)) {
      case AccessLevel::Full:
        out = accessBadgeSpan(kAccessAmber, "Full access");
        break;
      case AccessLevel::StatusOnly:
        out = accessBadgeSpan(kAccessGreen, "Status only");
        break;
      case AccessLevel::ReadOnly: {
        const auto verdict = agent::policy::LastProofVerdict(partyID);
        // No verdict means no proof has been made for this party yet; the badge says it comes with
        // the first data call.
        if (!verdict) {
          out = accessBadgeSpan(kAccessAmber, "Read only: NOT enforced (not proven yet: proven at the first data call)");
        } else if (verdict->enforced) {
          out = accessBadgeSpan(kAccessGreen, "Read only: enforced by SQL Server");
        } else {
          constexpr std::string_view prefix = "read only is not enforced: ";
          std::string why = verdict->reason;
          // A reason of "read only is not enforced: X" shows as "Read only: NOT enforced (X)", so
          // the phrase is not repeated; other reasons are shown whole.
          if (why.starts_with(prefix)) why = why.substr(prefix.size());
          out = accessBadgeSpan(kAccessRed, "Read only: NOT enforced (" + why + ")");
        }
        break;
      }
    }
  }
  // Checked whatever the policy state or access level, so the escaped marker can follow any of the
  // badges, separated by one space.
  if (agent::policy::GuardEscapedAt(partyID)) {
    out += ' ';
    out += accessBadgeSpan(kAccessRed, "read-only guard escaped");
  }
  return out;
}

}  // namespace varlo::console
