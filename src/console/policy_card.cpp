/*
 * Draws the Policy cards for one instance and for the agent, and handles their button posts. Each
 * option button posts a PolicyRequest to PolicySet, which applies it to a copy of the current
 * policy. PolicySet compares the result with what is in force (the closed policy when the file is
 * damaged), asks for confirmation when the change widens it, saves it and redraws the card that
 * asked. The answer replaces that card by its id. A switch to read only also starts a proof job,
 * which checks on the instance's SQL login that it cannot change data.
 */
#include "console/policy_card.hpp"

#include <vector>

#include "agent/policy/current_policy.hpp"
#include "agent/policy/read_only_login.hpp"
#include "agent/policy/read_only_proof.hpp"
#include "agent/sql/local_sql_connection.hpp"
#include "console/console.hpp"
#include "console/database_jobs.hpp"
#include "console/instances.hpp"
#include "ui/control/button.hpp"
#include "ui/element/elements.hpp"

namespace varlo::console {

// What a card's button posts.
struct PolicyRequest {
  std::string Card;       // "instance" or "agent": the card that answers
  std::string PartyID;    // the instance card's instance
  std::string Setting;    // "access", "restart", "update", "logs"; empty: only draw the card
  std::string Value;      // the file's word for the new value
  std::string Confirmed;  // "yes" once a widening was confirmed
};

// Lists the five members under the field names they are posted with, for the request binding that
// ctx.Body performs.
constexpr auto BindFields(std::type_identity<PolicyRequest>) {
  return ui::Fields(ui::Field("Card", &PolicyRequest::Card), ui::Field("PartyID", &PolicyRequest::PartyID),
                    ui::Field("Setting", &PolicyRequest::Setting), ui::Field("Value", &PolicyRequest::Value),
                    ui::Field("Confirmed", &PolicyRequest::Confirmed));
}

namespace {

namespace policy = agent::policy;
using ui::Attr;
using ui::Div;
using ui::I;
using ui::Span;

// The card ids serve both as the element id set by cardFrame and as the target each button's
// Replace names, so a click swaps only its own card.
constexpr const char* kInstanceCardID = "policy-instance";
constexpr const char* kAgentCardID = "policy-agent";
// Shared by PolicyBanner, which emits the element, and by the script PolicySet sends to empty it.
constexpr const char* kBannerID = "policy-banner";

// A widening waiting for its confirmation: the request that asked for it and
// what the central server would gain.
struct Pending {
  PolicyRequest request;
  std::vector<std::string> gains;
};

// What is in force while the file is damaged: every call but the status
// refused. A save from there is told against it.
policy::SitePolicy closedPolicy() {
  // Used as the "before" of a damaged file, so widenings are judged against what is actually
  // enforced. Setting restart to allowed there counts as a gain and asks for confirmation.
  policy::SitePolicy closed;
  closed.restartAllowed = false;
  closed.logsAllowed = false;
  closed.update = policy::UpdateMode::Refused;
  // Every stored instance gets an explicit status-only entry.
  for (const auto& instance : getInstances()) closed.access[instance.PartyID] = policy::AccessLevel::StatusOnly;
  return closed;
}

// The policy with the request's setting changed; an error text for a value
// the setting does not take.
std::optional<std::string> apply(const PolicyRequest& r, policy::SitePolicy& p) {
  // Full access is recorded by removing the instance's entry, not by storing it.
  if (r.Setting == "access") {
    const auto level = policy::ParseAccessWord(r.Value);
    // A missing party id is rejected with the same text as an unknown word.
    if (!level || r.PartyID.empty()) return "bad access level: " + r.Value;
    if (*level == policy::AccessLevel::Full) {
      p.access.erase(r.PartyID);
    } else {
      p.access[r.PartyID] = *level;
    }
    return std::nullopt;
  }
  if (r.Setting == "restart" || r.Setting == "logs") {
    const auto allowed = policy::ParseAllowedWord(r.Value);
    if (!allowed) return "bad value for " + r.Setting + ": " + r.Value;
    (r.Setting == "restart" ? p.restartAllowed : p.logsAllowed) = *allowed;
    return std::nullopt;
  }
  if (r.Setting == "update") {
    const auto mode = policy::ParseUpdateWord(r.Value);
    if (!mode) return "bad value for update: " + r.Value;
    p.update = *mode;
    return std::nullopt;
  }
  // Any setting other than the four named ones leaves the policy unchanged and returns this error.
  return "unknown setting: " + r.Setting;
}

// The local account behind the console's connection.
std::string accountOf(const ui::Context& ctx) {
  // The peer of the request, or a fixed placeholder when there is none; it is handed to SavePolicy
  // with the new policy.
  if (ctx.request != nullptr && !ctx.request->peer.empty()) return ctx.request->peer;
  return "an unknown account";
}

std::string cardFrame(const char* id, const char* subtitle, const std::string& body) {
  return Div("mt-6 theme-bg-card border theme-border-subtle rounded-lg overflow-hidden", {Attr{.ID = id}})(
      Div("px-6 py-4 border-b theme-border-subtle flex items-center gap-3")(
          Div("w-8 h-8 rounded-lg bg-amber-500/10 flex items-center justify-center")(
              I("material-icons text-amber-500 text-base")("policy")),
          Div("flex-1")(Div("text-sm font-semibold uppercase theme-text-primary")("Policy"),
                        Div("text-xs theme-text-faint")(subtitle))),
      Div("p-4 sm:p-6 flex flex-col gap-4")(body));
}

std::string damagedNotice(const policy::PolicyFileState& state) {
  // Returns an empty string unless the file is damaged, so callers can prepend it unconditionally.
  if (state.kind != policy::PolicyFileState::Kind::Damaged) return {};
  return Div("policy-damaged text-xs bg-red-500/10 text-red-600 dark:text-red-400 p-3 rounded border "
             "border-red-500/30 font-mono break-words")(
      Text("The policy file cannot be used (" + state.damage +
           "): every call of the central server but the status is refused. Saving a setting here writes a new "
           "policy file."));
}

// One setting's row: its label and a button per value, the current one
// marked.
std::string settingRow(ui::Context& ctx, const char* cardID, const PolicyRequest& base, const char* label,
                       const std::string& current,
                       const std::vector<std::pair<std::string, std::string>>& options) {
  // Each button posts a copy of the base request with its own word as the value. With an empty
  // `current`, which is what the cards pass while the file is damaged, no button is marked.
  std::string buttons;
  for (const auto& [word, text] : options) {
    PolicyRequest r = base;
    r.Value = word;
    const bool on = word == current;
    buttons += ui::Button()
                   .Class(std::string("policy-option policy-") + base.Setting + " text-xs px-3 py-1.5 rounded border " +
                          (on ? "policy-option-current bg-amber-500/20 border-amber-500/40 text-amber-700 "
                                "dark:text-amber-300 font-semibold"
                              : "theme-border-default theme-text-secondary theme-bg-hover"))
                   // No name: a named element's value would travel with the call.
                   .Attrs({Attr{.Value = word}})
                   .Click(ctx.Call(actions::PolicySet(), r).Replace(Attr{.ID = cardID}))
                   .Render(Text(text));
  }
  return Div("flex flex-col sm:flex-row sm:items-center gap-2")(
      Div("text-sm theme-text-secondary sm:w-56")(label), Div("flex flex-wrap gap-2")(buttons));
}

// Allow reposts the pending request with Confirmed set to "yes". Keep reposts it with the setting
// cleared, which PolicySet treats as a redraw only, so nothing is saved.
std::string confirmation(ui::Context& ctx, const char* cardID, const Pending& pending) {
  std::string items;
  for (const auto& gain : pending.gains) items += ui::element("li", std::span<const Attr>(), Text(gain));
  PolicyRequest yes = pending.request;
  yes.Confirmed = "yes";
  PolicyRequest no = pending.request;
  no.Setting.clear();
  const std::string allow = ui::Button()
                                .Class("policy-confirm-allow text-xs px-3 py-1.5 rounded bg-red-500 text-white "
                                       "hover:bg-red-400 font-medium")
                                .Click(ctx.Call(actions::PolicySet(), yes).Replace(Attr{.ID = cardID}))
                                .Render("Allow");
  const std::string keep = ui::Button()
                               .Class("policy-confirm-keep text-xs px-3 py-1.5 rounded border theme-border-default "
                                      "theme-text-secondary theme-bg-hover")
                               .Click(ctx.Call(actions::PolicySet(), no).Replace(Attr{.ID = cardID}))
                               .Render("Keep as is");
  const Attr listAttrs[] = {Attr{.Class = "list-disc pl-5"}};
  return Div("policy-confirm p-4 rounded border border-red-500/30 bg-red-500/10 flex flex-col gap-3",
             {Attr{.ID = std::string(cardID) + "-confirm"}})(
      Div("text-sm font-medium text-red-600 dark:text-red-400")(
          "This widens what the central server may do. It will then be able to:"),
      Div("policy-gains text-sm theme-text-secondary")(ui::element("ul", listAttrs, items)),
      Div("flex gap-2")(allow, keep));
}

// A verdict as the card shows it.
std::string verdictLine(const std::optional<policy::ProofVerdict>& verdict) {
  // No recorded verdict yet: explains when the proof runs. Otherwise it shows green when enforced,
  // or red with the verdict's reason.
  if (!verdict) {
    return Div("policy-proof text-xs font-mono theme-text-muted")(
        "Read only is proven on the instance's own login at its first data call, at every new connection and "
        "hourly.");
  }
  if (verdict->enforced) {
    return Div("policy-proof text-xs font-mono text-green-600 dark:text-green-400")(
        "Read only: enforced by SQL Server (the login cannot change data)");
  }
  return Div("policy-proof text-xs font-mono text-red-600 dark:text-red-400 break-words")(
      Text(verdict->reason + ": every data call is refused until the login passes the proof"));
}

// The T-SQL block, each line kept as it is written (the page's compaction
// folds runs of blanks, so they travel as character references).
std::string scriptBlock(const config::TInstance& instance) {
  // Splits on newlines; a script ending in a newline yields no empty final row.
  const std::string login = policy::ReadOnlyLoginName(instance.MssqlPrefix);
  const std::string script = policy::ReadOnlyLoginScript(instance.MssqlPrefix, login);
  std::string lines;
  std::size_t start = 0;
  while (start < script.size()) {
    std::size_t end = script.find('\n', start);
    if (end == std::string::npos) end = script.size();
    std::string line;
    // Spaces become references after Text has run, so the inserted ampersands are not themselves
    // escaped. "  GO" becomes "&#32;&#32;GO".
    for (char c : Text(script.substr(start, end - start))) {
      if (c == ' ') {
        line += "&#32;";
      } else {
        line += c;
      }
    }
    // An empty line gets a single reference, so its row is not empty.
    lines += Div("whitespace-pre")(line.empty() ? std::string("&#32;") : line);
    start = end + 1;
  }
  return Div("flex flex-col gap-2")(
      Div("text-xs theme-text-muted")(
          "A login that SQL Server itself keeps from changing data: an administrator runs this T-SQL with their own "
          "tools (it makes the login with db_datareader in the instance's databases and holds no password: type "
          "one into it), then enters that login here as the instance's Username and Password."),
      Div("policy-login-script text-[11px] font-mono theme-bg-input border theme-border-default rounded p-3 "
          "overflow-x-auto theme-text-secondary")(lines));
}

// The proof run as a database job right after a change to read only or a
// save: on the running instance's own pool when the service runs it,
// otherwise on a connection of the console's own with the stored settings.
std::string proofJob(ui::Context& ctx, const config::TInstance& instance) {
  // The key joins a fixed prefix and the party id with a newline, so each instance has its own
  // key.
  DatabaseJob job;
  job.key = "policy-proof\n" + instance.PartyID;
  // The lambda captures its own copy of the instance record.
  job.run = [instance]() -> JobView {
    std::optional<policy::ProofVerdict> verdict;
    // When a proof target exists, the check's return value is discarded and the line shows
    // whatever LastProofVerdict holds afterwards.
    if (policy::HasProofTarget(instance.PartyID)) {
      (void)policy::ReadOnlyNotEnforced(instance.PartyID);
      verdict = policy::LastProofVerdict(instance.PartyID);
    } else {
      auto sql = agent::CreateLocalSqlConnection(instance);
      if (!sql) {
        // A failed connection becomes a not-enforced verdict stamped with the current time.
        verdict = policy::ProofVerdict{false, "read only is not enforced: the login's rights could not be checked: " +
                                                  sql.error().message,
                                       std::chrono::system_clock::now()};
      } else {
        verdict = policy::ProveReadOnly(***sql);
      }
      // Recording it means later cards, which show LastProofVerdict, see this result.
      policy::RecordProofVerdict(instance.PartyID, *verdict);
    }
    const std::string line = verdictLine(verdict);
    // The job's view is a closure returning the line built here.
    return [line](ui::Context&) { return line; };
  };
  // A job failure shows its reason in red in the verdict's place.
  job.failed = [](const std::string& why) -> JobView {
    const std::string line = Div("policy-proof text-xs font-mono text-red-600 dark:text-red-400")(Text(why));
    return [line](ui::Context&) { return line; };
  };
  job.waiting = "Proving on the instance's login that it cannot change data. The result appears here when the "
                "database answers.";
  // Only the HTML of the answer is kept; before the job finishes it shows the waiting text.
  return AnswerFromDatabase(ctx, std::move(job)).html;
}

std::string instanceCard(ui::Context& ctx, const config::TInstance& instance, const std::optional<Pending>& pending,
                         bool prove) {
  // The policy is read once, so the row, the confirmation and the proof all use the same state.
  const auto state = policy::CurrentPolicy();
  const policy::AccessLevel level = state->policy.AccessOf(instance.PartyID);
  PolicyRequest base{.Card = "instance", .PartyID = instance.PartyID, .Setting = "access"};
  std::string body = damagedNotice(*state);
  body += settingRow(ctx, kInstanceCardID, base, "What the central server may do with this instance",
                     state->kind == policy::PolicyFileState::Kind::Damaged ? std::string()
                                                                           : std::string(policy::AccessWord(level)),
                     {{"full", "Full access"}, {"read-only", "Read only"}, {"status-only", "Status only"}});
  if (pending) body += confirmation(ctx, kInstanceCardID, *pending);
  // The proof line and the login script appear only for read only in an undamaged file. `prove`
  // runs a fresh proof; otherwise the last recorded verdict is shown.
  if (level == policy::AccessLevel::ReadOnly && state->kind != policy::PolicyFileState::Kind::Damaged) {
    body += prove ? proofJob(ctx, instance) : verdictLine(policy::LastProofVerdict(instance.PartyID));
    body += scriptBlock(instance);
  }
  return cardFrame(kInstanceCardID, "This computer's say: what the central server may do with this instance", body);
}

// Three rows, each posting to the agent card with its own setting.
std::string agentCard(ui::Context& ctx, const std::optional<Pending>& pending) {
  const auto state = policy::CurrentPolicy();
  const bool damaged = state->kind == policy::PolicyFileState::Kind::Damaged;
  const policy::SitePolicy& p = state->policy;
  auto current = [&](std::string_view word) { return damaged ? std::string() : std::string(word); };
  std::string body = damagedNotice(*state);
  body += settingRow(ctx, kAgentCardID, PolicyRequest{.Card = "agent", .Setting = "restart"}, "Remote restart",
                     current(policy::AllowedWord(p.restartAllowed)), {{"allowed", "Allowed"}, {"refused", "Refused"}});
  body += settingRow(ctx, kAgentCardID, PolicyRequest{.Card = "agent", .Setting = "update"}, "Remote update",
                     current(policy::UpdateWord(p.update)),
                     {{"any", "From any URL"}, {"pinned", "Deployment's host only"}, {"refused", "Refused"}});
  body += settingRow(ctx, kAgentCardID, PolicyRequest{.Card = "agent", .Setting = "logs"},
                     "The log over the network (endpoint.logs)", current(policy::AllowedWord(p.logsAllowed)),
                     {{"allowed", "Allowed"}, {"refused", "Refused"}});
  if (pending) body += confirmation(ctx, kAgentCardID, *pending);
  return cardFrame(kAgentCardID, "This computer's say: what the central server may do with this agent", body);
}

// Rereads the stored instances for every lookup.
std::optional<config::TInstance> storedPolicyInstance(const std::string& partyID) {
  for (const auto& instance : getInstances()) {
    if (instance.PartyID == partyID) return instance;
  }
  return std::nullopt;
}

// Any card other than "instance" answers with the agent card. An unknown instance gets an error
// and a bare card carrying only its party id, with no confirmation or proof.
std::string answer(ui::Context& ctx, const PolicyRequest& r, const std::optional<Pending>& pending, bool prove) {
  if (r.Card == "instance") {
    const auto instance = storedPolicyInstance(r.PartyID);
    if (!instance) {
      ctx.Error("instance not found: " + r.PartyID);
      config::TInstance bare;
      bare.PartyID = r.PartyID;
      return instanceCard(ctx, bare, std::nullopt, false);
    }
    return instanceCard(ctx, *instance, pending, prove);
  }
  return agentCard(ctx, pending);
}

}  // namespace

// Draws the card with no pending change and without running a proof.
std::string InstancePolicyCard(ui::Context& ctx, const config::TInstance& instance) {
  return instanceCard(ctx, instance, std::nullopt, false);
}

std::string AgentPolicyCard(ui::Context& ctx) { return agentCard(ctx, std::nullopt); }

std::string PolicyBanner() {
  const auto state = policy::CurrentPolicy();
  // An empty element with the banner id is still emitted, so the id is present on the page whether
  // or not the file is damaged.
  if (state->kind != policy::PolicyFileState::Kind::Damaged) return Div("", {Attr{.ID = kBannerID}})();
  return Div("bg-red-600 text-white", {Attr{.ID = kBannerID}})(
      Div("max-w-7xl mx-auto w-full px-6 lg:px-8 py-3 flex items-start gap-3 text-sm")(
          I("material-icons text-base")("gpp_bad"),
          Div("break-words")(Text("The policy file cannot be used: " + state->damage +
                                  ". Every call of the central server but the status is refused until a policy is "
                                  "saved (in an instance's or the service's Policy card)."))));
}

// Steps in order: normalise the card, redraw when there is nothing to change, apply, compare,
// confirm, save, clear the banner, redraw.
std::string PolicySet(ui::Context& ctx) {
  PolicyRequest r;
  (void)ctx.Body(r);
  // Any card value other than "instance", including an empty one, is treated as the agent card.
  if (r.Card != "instance") r.Card = "agent";
  if (r.Setting.empty()) return answer(ctx, r, std::nullopt, false);
  // An access change for a party id that is not stored goes to answer, which reports it as not
  // found.
  if (r.Setting == "access" && !storedPolicyInstance(r.PartyID)) return answer(ctx, r, std::nullopt, false);
  const auto state = policy::CurrentPolicy();
  const bool damaged = state->kind == policy::PolicyFileState::Kind::Damaged;
  // A damaged file is replaced by the defaults with this one change.
  policy::SitePolicy next = state->policy;
  if (auto bad = apply(r, next)) {
    ctx.Error(*bad);
    return answer(ctx, r, std::nullopt, false);
  }
  // When the file is damaged, the comparison below is skipped, so a save is made even when nothing
  // seems to change, and the damaged file is written over.
  const policy::SitePolicy before = damaged ? closedPolicy() : state->policy;
  if (!damaged && next == before) return answer(ctx, r, std::nullopt, false);
  auto gains = policy::Widenings(before, next);
  // An unconfirmed widening saves nothing; the card comes back with the list of gains and the two
  // buttons.
  if (!gains.empty() && r.Confirmed != "yes") return answer(ctx, r, Pending{r, std::move(gains)}, false);
  // The save failing leaves the card redrawn with the error and no proof.
  if (auto st = policy::SavePolicy(next, accountOf(ctx)); !st) {
    ctx.Error(st.error().message);
    return answer(ctx, r, std::nullopt, false);
  }
  ctx.Success("Policy saved");
  // The banner goes with the damage.
  ui::JSPatchOp removeBanner;
  removeBanner.Op = "script";
  // Empties the banner's content and classes, if the element is present, without reloading the
  // page.
  removeBanner.JS = std::string("(function(){var b=document.getElementById('") + kBannerID +
                    "');if(b){b.innerHTML='';b.className='';}})();";
  ctx.ops.push_back(std::move(removeBanner));
  // Only a successful switch of this instance to read only runs the proof when the card is
  // redrawn.
  const bool nowReadOnly = r.Setting == "access" && next.AccessOf(r.PartyID) == policy::AccessLevel::ReadOnly;
  return answer(ctx, r, std::nullopt, nowReadOnly);
}

// Gives one line starting with "OK - " or "FAIL - ". It opens its own connection with the
// console's time limit and the given login timeout, and records the verdict when the check runs.
std::string ProveSettingsLine(const config::TInstance& instance, int loginTimeoutSeconds) {
  auto sql = agent::CreateLocalSqlConnection(instance, agent::ConsoleSqlTimeLimit(), loginTimeoutSeconds);
  // A connection that cannot be made reports FAIL without recording a verdict.
  if (!sql) return "FAIL - read only is not enforced: the login's rights could not be checked: " + sql.error().message;
  const policy::ProofVerdict verdict = policy::ProveReadOnly(***sql);
  policy::RecordProofVerdict(instance.PartyID, verdict);
  if (verdict.enforced) return "OK - read only: enforced by SQL Server";
  return "FAIL - " + verdict.reason;
}

namespace actions {
// Built once on first use; the same handler is returned to every caller.
const ui::Handler& PolicySet() {
  static const ui::Handler handler{"console/agent.PolicySet", console::PolicySet};
  return handler;
}
}  // namespace actions

}  // namespace varlo::console
