#include "agent/sql/deadline_watch.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace varlo::agent {
namespace {

using TimePoint = DeadlineWatched::TimePoint;

// How long the watchdog's thread stays with nothing to watch before it ends.
constexpr std::chrono::seconds kWatchIdleLinger{2};

struct Watch {
  std::mutex mu;
  std::condition_variable changed;
  std::map<DeadlineWatched*, TimePoint> due;  // when each client wants waking
  DeadlineWatched* visiting = nullptr;        // woken now, outside mu
  bool running = false;
};

// Never destroyed: its thread may still run while the process ends.
Watch& watch() {
  static Watch* w = new Watch();
  return *w;
}

void loop() {
  auto& w = watch();
  std::unique_lock lock(w.mu);
  auto idleSince = std::chrono::steady_clock::now();
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    DeadlineWatched* next = nullptr;
    TimePoint at = TimePoint::max();
    for (const auto& [client, when] : w.due) {
      if (when < at) {
        at = when;
        next = client;
      }
    }
    if (next == nullptr) {
      if (now - idleSince >= kWatchIdleLinger) {
        w.running = false;
        return;
      }
      w.changed.wait_until(lock, idleSince + kWatchIdleLinger);
      continue;
    }
    idleSince = now;
    if (at > now) {
      w.changed.wait_until(lock, at);
      continue;
    }
    // Taken off the list while it is woken: a call watched meanwhile
    // puts it back with its own time, kept if earlier than the answer.
    w.due.erase(next);
    w.visiting = next;
    lock.unlock();
    const TimePoint again = next->WakeAt(now);
    lock.lock();
    w.visiting = nullptr;
    w.changed.notify_all();
    if (again != TimePoint::max()) {
      auto [it, added] = w.due.emplace(next, again);
      if (!added && again < it->second) it->second = again;
    }
  }
}

}  // namespace

void WatchDeadline(DeadlineWatched& client, TimePoint at) {
  auto& w = watch();
  std::lock_guard lock(w.mu);
  auto [it, added] = w.due.emplace(&client, at);
  if (!added && at < it->second) it->second = at;
  if (!w.running) {
    w.running = true;
    std::thread(loop).detach();
  }
  w.changed.notify_all();
}

void ForgetDeadlines(DeadlineWatched& client) {
  auto& w = watch();
  std::unique_lock lock(w.mu);
  w.due.erase(&client);
  w.changed.wait(lock, [&] { return w.visiting != &client; });
}

bool DeadlineWatchRunning() {
  auto& w = watch();
  std::lock_guard lock(w.mu);
  return w.running;
}

}  // namespace varlo::agent
