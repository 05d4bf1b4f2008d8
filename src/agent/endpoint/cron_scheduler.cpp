#include "agent/endpoint/cron_scheduler.hpp"

#include <algorithm>
#include <condition_variable>
#include <ctime>

namespace varlo::agent {

CronScheduler::CronScheduler(std::chrono::milliseconds period) : period_(period) {}

CronScheduler::~CronScheduler() { Stop(); }

bool CronScheduler::matches(const std::vector<int>& list, int value) {
  return std::any_of(list.begin(), list.end(), [&](int v) { return v == -1 || v == value; });
}

void CronScheduler::AddJob(cronJob job) {
  std::lock_guard lock(mu_);
  jobs_.push_back(std::move(job));
  // The ticking task starts with the first job: a scheduler with none (every
  // endpoint's, so far) costs no thread and no wake-up per minute.
  if (!ticker_.joinable() && !stopped_) ticker_ = std::jthread([this](std::stop_token stop) { loop(stop); });
}

int CronScheduler::Tick(int hour, int minute) {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard lock(mu_);
    for (const auto& job : jobs_) {
      if (matches(job.hours, hour) && matches(job.minutes, minute)) due.push_back(job.exec);
    }
    running_ += static_cast<int>(due.size());
  }
  // Each run in a task of its own: a slow job never delays the next tick.
  // Stop waits for the count of running jobs to fall to zero.
  for (auto& exec : due) {
    std::thread([this, exec = std::move(exec)] {
      exec();
      std::lock_guard lock(mu_);
      if (--running_ == 0) jobsDone_.notify_all();
    }).detach();
  }
  return static_cast<int>(due.size());
}

void CronScheduler::Stop() {
  std::jthread ticker;
  {
    // The ticker is joined outside the lock, which its tick takes.
    std::lock_guard lock(mu_);
    stopped_ = true;
    ticker = std::move(ticker_);
  }
  if (ticker.joinable()) {
    ticker.request_stop();
    ticker.join();
  }
  std::unique_lock lock(mu_);
  jobsDone_.wait(lock, [this] { return running_ == 0; });
}

void CronScheduler::loop(std::stop_token stop) {
  std::mutex waitMu;
  std::condition_variable_any wake;
  auto next = std::chrono::steady_clock::now() + period_;
  std::unique_lock lock(waitMu);
  while (!stop.stop_requested()) {
    wake.wait_until(lock, stop, next, [] { return false; });
    if (stop.stop_requested()) break;
    next += period_;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    Tick(local.tm_hour, local.tm_min);
  }
}

std::unique_ptr<CronScheduler> NewCronScheduler() { return std::make_unique<CronScheduler>(); }

}  // namespace varlo::agent
