#pragma once
// A small minute scheduler owned by each endpoint: once it has a job it wakes
// every 60 seconds (counted from the first job's addition, not aligned to the
// clock) and starts, each in a task of its own, every job whose hour and
// minute lists match local time.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace varlo::agent {

struct cronJob {
  std::vector<int> hours;    // -1 stands for any hour
  std::vector<int> minutes;  // -1 stands for any minute
  std::function<void()> exec;
};

class CronScheduler {
 public:
  // `period` is 60 seconds outside tests; the ticking task starts with the
  // first job.
  explicit CronScheduler(std::chrono::milliseconds period = std::chrono::seconds(60));
  ~CronScheduler();
  CronScheduler(const CronScheduler&) = delete;
  CronScheduler& operator=(const CronScheduler&) = delete;

  static bool matches(const std::vector<int>& list, int value);

  void AddJob(cronJob job);
  // Runs one tick for the given local hour and minute; returns how many jobs
  // were started.
  int Tick(int hour, int minute);
  // Ends the ticking task (when its endpoint closes) and waits for the jobs
  // already started, so that none runs once Stop has returned. Idempotent.
  void Stop();

 private:
  void loop(std::stop_token stop);

  std::chrono::milliseconds period_;
  std::mutex mu_;
  std::vector<cronJob> jobs_;
  bool stopped_ = false;
  int running_ = 0;  // jobs started and not yet finished
  std::condition_variable jobsDone_;
  std::jthread ticker_;
};

// A new scheduler with no jobs, already ticking.
std::unique_ptr<CronScheduler> NewCronScheduler();

}  // namespace varlo::agent
