/*
 * Puts the site's policy in front of each RPC call. GateCall asks Decide with the current policy,
 * and, when the decision still needs the read-only proof, asks ReadOnlyNotEnforced. Every refusal
 * goes to recordRefusal, and its counting windows share one mutex-guarded Records with the times
 * at which read guards were escaped. InstallPolicyGate adds a one-time observer that drops an
 * instance's proof when its access changes, then starts the policy watch and sets the gate.
 * RemovePolicyGate undoes the last two steps in reverse order.
 */
#include "agent/policy/policy_gate.hpp"

#include <cstdlib>
#include <map>
#include <mutex>

#include "agent/instance_status.hpp"
#include "agent/policy/current_policy.hpp"
#include "agent/policy/gate.hpp"
#include "agent/policy/read_only_proof.hpp"
#include "config/log.hpp"

namespace varlo::agent::policy {

namespace {

// The pinned update host comes from the "server_http" environment variable, and is empty when that
// is unset. Decide gets it here, and so does EffectiveUpdateURL.
std::string pinnedUpdateHost() {
  const char* value = std::getenv("server_http");
  return value ? value : "";
}

// Per instance and method: the refusals of the current minute.
struct Window {
  std::chrono::steady_clock::time_point start;
  std::uint64_t count = 0;
  std::string rule;
};

struct Records {
  std::mutex mu;
  std::map<std::pair<std::string, std::string>, Window> windows;
  std::map<std::string, std::chrono::system_clock::time_point, std::less<>> escapes;
};

Records& records() {
  // Never deleted, so the records still exist for calls made while static objects are being
  // destroyed at exit.
  static auto* r = new Records();
  return *r;
}

void recordRefusal(const std::string& partyID, const std::string& method, const GateDecision& d) {
  const auto now = std::chrono::steady_clock::now();
  std::uint64_t mergedBefore = 0;
  std::string mergedRule;
  bool log = false;
  {
    auto& r = records();
    std::lock_guard lock(r.mu);
    Window& w = r.windows[{partyID, method}];
    // A window starts over on its first refusal or once a minute has passed since it started. For
    // example, 75 refusals in one minute log 60 lines, and the next refusal after that minute logs
    // one line for the other 15, with that window's last rule. If no later refusal comes, no
    // merged line is written.
    if (w.count == 0 || now - w.start >= std::chrono::minutes(1)) {
      if (w.count > kLoggedPerMinute) {
        mergedBefore = w.count - kLoggedPerMinute;
        mergedRule = w.rule;
      }
      w.start = now;
      w.count = 0;
    }
    ++w.count;
    // GateCall only calls this with a decision that has a rule, so dereferencing it here is valid.
    w.rule = *d.rule;
    log = w.count <= kLoggedPerMinute;
  }
  // Logging happens after the lock is released, so other gate calls do not wait on the log.
  if (mergedBefore > 0) {
    config::Log("Refused", mergedBefore, "more calls of", method, "on instance", partyID, "within a minute (rule:",
                mergedRule + ")");
  }
  if (log) config::Log("Refused", method, "on instance", partyID, "(rule:", *d.rule + "):", d.message);
  // Observers are told of every refusal, including those the log merged.
  NotifyRefusal(Refusal{std::chrono::system_clock::now(), partyID, method, *d.rule, d.message});
}

}  // namespace

std::optional<CallRefusal> GateCall(const std::string& partyID, const std::string& method, const codec::List& args) {
  const auto state = CurrentPolicy();
  GateDecision d = Decide(*state, partyID, method, args, pinnedUpdateHost());
  // A call the policy lets through only if the login is read-only turns into a refusal when the
  // proof does not hold, and carries the proof's reason.
  if (!d.rule && d.needsProof) {
    if (auto reason = ReadOnlyNotEnforced(partyID)) d = NotEnforced(*reason);
  }
  // A decision with no rule means the call is allowed.
  if (!d.rule) return std::nullopt;
  recordRefusal(partyID, method, d);
  return CallRefusal{d.message, *d.rule};
}

namespace {

// A verdict holds for the access it was proven under: a change of an
// instance's access has the login proven again before its next read.
class ProofForgetter : public PolicyObserver {
 public:
  void OnPolicyChange(const PolicyChange& change) override {
    constexpr std::string_view kAccess = "access ";
    // A setting of "access X" drops the proof of instance X, so its next read proves the login
    // again.
    if (change.setting.starts_with(kAccess)) ForgetProof(change.setting.substr(kAccess.size()));
  }
};

}  // namespace

void InstallPolicyGate() {
  // The function-local static adds the observer on the first install only, while the watch and the
  // gate are set again on each call.
  static const bool observing = [] {
    AddPolicyObserver(std::make_shared<ProofForgetter>());
    return true;
  }();
  (void)observing;
  StartPolicyWatch();
  SetCallGate(GateCall);
}

void RemovePolicyGate() {
  SetCallGate(nullptr);
  StopPolicyWatch();
}

std::string EffectiveUpdateURL(const std::string& requested) {
  const auto state = CurrentPolicy();
  // Only a loaded policy pinned to the update server overrides the request. A missing or damaged
  // policy file keeps the requested URL.
  if (state->kind == PolicyFileState::Kind::Loaded && state->policy.update == UpdateMode::Pinned) {
    return pinnedUpdateHost();
  }
  return requested;
}

void NoteGuardEscaped(const std::string& partyID, std::string_view detail) {
  {
    auto& r = records();
    std::lock_guard lock(r.mu);
    // Only the latest escape time is kept for each instance.
    r.escapes[partyID] = std::chrono::system_clock::now();
  }
  // Whatever the batch did, the login is proven again before the next read.
  ForgetProof(partyID);
  config::Log("read-only guard escaped on instance", partyID + ":", detail);
  NoteError(partyID, std::string(detail));
  NotifyGuardEscaped(partyID, detail);
}

std::optional<std::chrono::system_clock::time_point> GuardEscapedAt(const std::string& partyID) {
  auto& r = records();
  std::lock_guard lock(r.mu);
  auto it = r.escapes.find(partyID);
  if (it == r.escapes.end()) return std::nullopt;
  return it->second;
}

}  // namespace varlo::agent::policy
