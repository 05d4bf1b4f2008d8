/*
 * Tests CronScheduler, which holds jobs made of an hour list, a minute list and a callback; a list
 * matches a value when it holds that value or -1, and an empty list matches nothing. Tick(hour,
 * minute) starts each matching job, returns how many it started and does not wait for them, and
 * the scheduler also ticks by itself at the period its constructor takes. Its thread exists only
 * after a job is added and before Stop, and Stop waits for a running job to end.
 */
#include "agent/endpoint/cron_scheduler.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace varlo::agent {
namespace {

TEST(CronScheduler, Matches) {
  struct Case {
    std::vector<int> list;
    int value;
    bool expected;
  };
  const std::vector<Case> cases = {
      {{-1}, 17, true}, {{0}, 0, true}, {{0}, 1, false}, {{}, 0, false}, {{3, 5, 7}, 5, true}, {{3, 5, 7}, 6, false},
  };
  // -1 matches any value, as with 17 in the first case.
  for (const auto& c : cases) EXPECT_EQ(CronScheduler::matches(c.list, c.value), c.expected) << c.value;
}

TEST(CronScheduler, TickStartsMatchingJobsOnly) {
  // An hour period keeps the scheduler's own ticks out of this test, so only the explicit Ticks
  // count.
  CronScheduler cron(std::chrono::hours(1));
  std::atomic<int> hourly{0};
  std::promise<void> ran;
  cron.AddJob({{-1}, {0}, [&] {
                 if (++hourly == 1) ran.set_value();
               }});
  cron.AddJob({{}, {-1}, [] { ADD_FAILURE() << "an empty hour list never matches"; }});
  cron.AddJob({{-1}, {}, [] { ADD_FAILURE() << "an empty minute list never matches"; }});

  // Minute 1 misses the {0} minute list; 13 matches the -1 hour list at the next Tick.
  EXPECT_EQ(cron.Tick(13, 1), 0);
  EXPECT_EQ(cron.Tick(13, 0), 1);
  // Jobs run away from the calling thread, so the test waits for the first run.
  ASSERT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(hourly.load(), 1);
}

TEST(CronScheduler, TicksByItselfAndStops) {
  CronScheduler cron(std::chrono::milliseconds(20));
  std::promise<void> ran;
  std::atomic<bool> once{false};
  cron.AddJob({{-1}, {-1}, [&] {
                 if (!once.exchange(true)) ran.set_value();
               }});
  // With a 20 ms period and both lists -1, the scheduler's own tick starts the job.
  ASSERT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  cron.Stop();
  cron.Stop();  // idempotent
}

// The threads of this process, from the kernel's list of its tasks.
std::size_t threadCount() {
  std::size_t n = 0;
  // Each entry under /proc/self/task is one thread of this process.
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(CronScheduler, TakesAThreadOnlyOnceItHasAJob) {
  const std::size_t before = threadCount();
  std::vector<std::unique_ptr<CronScheduler>> idle;
  for (int i = 0; i < 20; ++i) idle.push_back(std::make_unique<CronScheduler>(std::chrono::hours(1)));
  EXPECT_EQ(threadCount(), before);
  idle.front()->AddJob({{-1}, {-1}, [] {}});
  // The first job adds exactly one thread; the other nineteen schedulers still have none.
  EXPECT_EQ(threadCount(), before + 1);
  for (auto& cron : idle) cron->Stop();
  EXPECT_EQ(threadCount(), before);
  // A stopped scheduler stays stopped when a job comes later.
  idle.back()->AddJob({{-1}, {-1}, [] {}});
  EXPECT_EQ(threadCount(), before);
}

TEST(CronScheduler, StopWaitsForAJobStillRunning) {
  CronScheduler cron(std::chrono::hours(1));
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> finished{false};
  cron.AddJob({{-1}, {-1}, [&] {
                 started.set_value();
                 released.wait();
                 finished = true;
               }});
  // Tick returns while the job is still blocked, which shows the job runs on another thread.
  ASSERT_EQ(cron.Tick(0, 0), 1);
  ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  std::atomic<bool> finishedWhenStopReturned{false};
  std::thread stopper([&] {
    cron.Stop();
    finishedWhenStopReturned = finished.load();
  });
  release.set_value();
  stopper.join();
  // Stop returned only after the job had set finished.
  EXPECT_TRUE(finishedWhenStopReturned.load());
}

}  // namespace
}  // namespace varlo::agent
