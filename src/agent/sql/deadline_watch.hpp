#pragma once
// The one watchdog of the process for statements with a deadline: a single
// thread, started when a deadline is first watched and ended once nothing
// has been watched for a while, that wakes each registry of running
// statements when one of its deadlines falls due. Whatever a registry does
// when woken (a cancel sent to the server) happens outside the watchdog's
// lock; a registry that goes away first waits until the watchdog is done
// with it.
#include <chrono>
#include <cstddef>

namespace varlo::agent {

class DeadlineWatched {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // Acts on what fell due by `now`; returns when it wants to be woken next
  // (TimePoint::max(): not until watched again).
  virtual TimePoint WakeAt(TimePoint now) = 0;

 protected:
  ~DeadlineWatched() = default;
};

// `client` is woken at `at` (or earlier, for an earlier call).
void WatchDeadline(DeadlineWatched& client, DeadlineWatched::TimePoint at);
// `client` is woken no more; returns once the watchdog is not waking it.
void ForgetDeadlines(DeadlineWatched& client);
// Whether the watchdog's thread runs now (for tests of thread counts).
bool DeadlineWatchRunning();

}  // namespace varlo::agent
