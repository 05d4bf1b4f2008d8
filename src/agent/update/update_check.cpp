// The version check and the periodic update task.
#include <algorithm>

#include "agent/update/update.hpp"
#include "agent/policy/current_policy.hpp"
#include "agent/update/update_http.hpp"
#include "agent/update/update_internal.hpp"
#include "config/log.hpp"
#include "config/storage.hpp"

namespace varlo::agent {

using config::Log;

namespace {

// A version text is short; a larger answer is not one.
constexpr std::size_t kVersionLimit = 1 << 20;

HttpOptions httpOptions(const UpdateOptions& options, const StopSignal* cancel) {
  return HttpOptions{options.caFile, options.connectTimeout, options.stallTimeout, cancel};
}

// A check abandoned because the agent is stopping is not reported as a
// failure: nothing went wrong, the agent just did not wait for it.
void checkOnce(const std::string& serverHTTP, const StopSignal& stopCh) {
  auto check = CheckForUpdates(serverHTTP, &stopCh);
  if (!check) {
    if (!stopCh.Raised()) Log("Update check failed:", check.error());
    return;
  }
  if (!check->available) return;
  // A build refused a short while ago is not fetched again at every check.
  if (update_detail::refusedVersionWait(check->version)) return;
  Log("New version available:", check->version);
  // Returns only when the update failed; on success the process has ended.
  if (auto st = PerformUpdate(serverHTTP, check->version, &stopCh); !st) {
    if (!stopCh.Raised()) Log("Failed to perform update:", st.error());
    if (const auto wait = update_detail::refusedVersionWait(check->version)) {
      const auto minutes = std::chrono::ceil<std::chrono::minutes>(*wait).count();
      Log("Version " + check->version + " is not fetched again for " + std::to_string(minutes) +
          " min unless another version is offered");
    }
  }
}

}  // namespace

Result<UpdateCheck> CheckForUpdates(const std::string& serverHTTP, const StopSignal* cancel) {
  const auto options = CurrentUpdateOptions();
  HttpTextReceiver body(kVersionLimit);
  if (auto got = httpGet(serverHTTP + kVersionPath, httpOptions(options, cancel), body); !got) {
    return std::unexpected(got.error().error);
  }
  UpdateCheck check;
  check.version = update_detail::trimVersionText(body.text());
  if (check.version.empty()) return Fail("empty version response");

  std::string recorded;
  config::WithStorage([&](config::StorageData& storage) { recorded = storage.Version.value_or(""); });
  check.available = check.version != recorded;
  return check;
}

void runUpdateChecker(const std::string& serverHTTP, const StopSignal& stopCh) {
  using Clock = std::chrono::steady_clock;
  const auto interval = std::max(CurrentUpdateOptions().checkInterval, std::chrono::milliseconds(1));
  auto next = Clock::now() + interval;
  if (stopCh.Raised()) return;
  // The site's policy may refuse updates: then nothing is fetched at all.
  // Skipped checks are logged once each time the policy begins to refuse.
  bool skipping = false;
  auto tick = [&] {
    if (policy::PeriodicUpdatesAllowed()) {
      skipping = false;
      checkOnce(serverHTTP, stopCh);
    } else if (!skipping) {
      skipping = true;
      config::Log("Update check skipped: this computer's policy refuses updates");
    }
  };
  tick();
  while (true) {
    const auto wait = std::max(next - Clock::now(), Clock::duration::zero());
    if (stopCh.WaitFor(wait)) return;
    tick();
    // Like a ticker: a check that overran its period is followed by at most
    // one more at once, then the rhythm resumes.
    next += interval;
    if (const auto now = Clock::now(); next < now) next = now;
  }
}

}  // namespace varlo::agent
