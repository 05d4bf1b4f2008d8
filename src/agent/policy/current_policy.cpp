/*
 * Keeps the site policy in force in one process-wide record filled from the policy file. Each load
 * swaps in a new immutable state under the lock, so CurrentPolicy hands out a shared snapshot;
 * logging and notifications happen afterwards, outside the lock. Rereads adopt a file only when
 * its bytes differ from the last read. A damaged file leaves lastGood untouched, so changes
 * reported once the file is readable again are measured against the last usable policy.
 * StartPolicyWatch loads at once and starts a thread that rereads every kWatchInterval;
 * StopPolicyWatch stops and joins it.
 */
#include "agent/policy/current_policy.hpp"

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "config/log.hpp"

namespace varlo::agent::policy {

namespace {

struct Current {
  std::mutex mu;
  // Until the first adoption this is a default state and loaded is false, which makes that
  // adoption the start-up one.
  std::shared_ptr<const PolicyFileState> state = std::make_shared<const PolicyFileState>();
  // The bytes last read (nullopt: no file), so that the watch reads only
  // when they change.
  std::optional<std::string> bytes;
  bool loaded = false;
  // The last policy that was in force from a readable file (or the
  // defaults): what a change after a damaged file is told against.
  SitePolicy lastGood;
};

Current& current() {
  // Allocated and never freed, so the record stays usable while static objects are destroyed at
  // exit.
  static auto* c = new Current();
  return *c;
}

std::filesystem::path fileOr(const std::filesystem::path& file) { return file.empty() ? PolicyFile() : file; }

std::optional<std::string> readBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // An unopenable file reads as nullopt, which compares equal to an earlier nullopt, so a file
  // that stays absent is not adopted again.
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string describe(const SitePolicy& p) {
  std::string out = "restart " + std::string(AllowedWord(p.restartAllowed)) + ", update " +
                    std::string(UpdateWord(p.update)) + ", logs " + std::string(AllowedWord(p.logsAllowed));
  for (const auto& [party, level] : p.access) out += ", " + party + " " + std::string(AccessWord(level));
  return out;
}

// Puts `next` in force; logs and tells what changed against the previous.
void adopt(Current& c, PolicyFileState next, std::optional<std::string> bytes, bool first) {
  std::shared_ptr<const PolicyFileState> before;
  SitePolicy previous;
  auto after = std::make_shared<const PolicyFileState>(std::move(next));
  {
    std::lock_guard lock(c.mu);
    before = c.state;
    previous = c.lastGood;
    if (after->kind != PolicyFileState::Kind::Damaged) c.lastGood = after->policy;
    c.state = after;
    c.bytes = std::move(bytes);
    c.loaded = true;
  }
  using Kind = PolicyFileState::Kind;
  if (after->kind == Kind::Damaged) {
    // Damage is logged and notified on entering the damaged state, on a new damage text or at the
    // first load, not again when changed bytes give the same damage.
    if (before->kind != Kind::Damaged || before->damage != after->damage || first) {
      config::Log("The policy file cannot be used, so the central server's data calls are refused until an "
                  "administrator saves a policy:", after->damage);
      NotifyPolicyDamaged(after->damage);
    }
    return;
  }
  // At the first load nothing changed: only a loaded policy is logged, and no change is notified.
  if (first) {
    if (after->kind == Kind::Loaded) config::Log("Policy in force:", describe(after->policy));
    return;
  }
  if (before->kind == Kind::Damaged) config::Log("The policy file is readable again");
  const std::string account = after->changedBy.empty() ? "an unknown account" : after->changedBy;
  for (const auto& change : Differences(previous, after->policy, account)) {
    config::Log("Policy changed by", change.account + ":", change.setting, change.before, "->", change.after);
    NotifyPolicyChange(change);
  }
}

void loadFrom(Current& c, const std::filesystem::path& file, bool onlyWhenChanged) {
  auto bytes = readBytes(file);
  bool first;
  {
    std::lock_guard lock(c.mu);
    if (onlyWhenChanged && c.loaded && bytes == c.bytes) return;
    first = !c.loaded;
  }
  adopt(c, ReadPolicyFile(file), std::move(bytes), first);
}

struct Watch {
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  std::thread thread;
};

Watch& watch() {
  static auto* w = new Watch();
  return *w;
}

}  // namespace

std::shared_ptr<const PolicyFileState> CurrentPolicy() {
  auto& c = current();
  std::lock_guard lock(c.mu);
  return c.state;
}

bool PeriodicUpdatesAllowed() {
  // A damaged file refuses periodic updates as well as an explicit Refused setting.
  const auto state = CurrentPolicy();
  return state->kind != PolicyFileState::Kind::Damaged && state->policy.update != UpdateMode::Refused;
}

void LoadPolicy(const std::filesystem::path& file) { loadFrom(current(), fileOr(file), false); }

Status SavePolicy(const SitePolicy& policy, std::string_view account, const std::filesystem::path& file) {
  const auto path = fileOr(file);
  if (auto st = WritePolicyFile(path, policy, account); !st) return st;
  // After a write the file is adopted only if its bytes differ from the last read.
  loadFrom(current(), path, true);
  return Ok();
}

std::vector<PolicyChange> Differences(const SitePolicy& before, const SitePolicy& after, std::string_view account) {
  std::vector<PolicyChange> out;
  const auto at = std::chrono::system_clock::now();
  auto add = [&](std::string setting, std::string_view was, std::string_view now) {
    // Each setting whose words differ becomes one change, all stamped with the same time.
    if (was != now) out.push_back(PolicyChange{at, std::move(setting), std::string(was), std::string(now), std::string(account)});
  };
  add("restart", AllowedWord(before.restartAllowed), AllowedWord(after.restartAllowed));
  add("update", UpdateWord(before.update), UpdateWord(after.update));
  add("audit-retention", RetentionText(before), RetentionText(after));
  add("logs", AllowedWord(before.logsAllowed), AllowedWord(after.logsAllowed));
  // The map merges the parties of both policies, each once; before {A:x}, after {B:y} gives A as x
  // against after.AccessOf(A) and B as before.AccessOf(B) against y.
  std::map<std::string, std::pair<AccessLevel, AccessLevel>> parties;
  for (const auto& [party, level] : before.access) parties[party] = {level, after.AccessOf(party)};
  for (const auto& [party, level] : after.access) parties[party] = {before.AccessOf(party), level};
  for (const auto& [party, levels] : parties) add("access " + party, AccessWord(levels.first), AccessWord(levels.second));
  return out;
}

void StartPolicyWatch(const std::filesystem::path& file) {
  auto& w = watch();
  std::lock_guard lock(w.mu);
  // A running watch makes a second start do nothing, without reloading.
  if (w.thread.joinable()) return;
  w.stop = false;
  const auto path = fileOr(file);
  // The first load runs on the caller's thread, so the policy is in force when this returns.
  loadFrom(current(), path, false);
  w.thread = std::thread([path, &w] {
    std::unique_lock lock(w.mu);
    // wait_for returns true only once stop is set; a time-out rereads the file with w.mu released,
    // so StopPolicyWatch never waits on file reading.
    while (!w.cv.wait_for(lock, kWatchInterval, [&] { return w.stop; })) {
      lock.unlock();
      loadFrom(current(), path, true);
      lock.lock();
    }
  });
}

void StopPolicyWatch() {
  auto& w = watch();
  std::thread ending;
  {
    std::lock_guard lock(w.mu);
    w.stop = true;
    // The thread is joined outside the lock, because the watch loop needs w.mu to see stop.
    ending = std::move(w.thread);
  }
  w.cv.notify_all();
  if (ending.joinable()) ending.join();
}

}  // namespace varlo::agent::policy
