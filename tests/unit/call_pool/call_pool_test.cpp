/*
 * These tests cover CallPool, which starts threads as overlapping calls need them and ends idle
 * ones after a limit, and CallQueue, which runs the calls posted to it one at a time and in order
 * on a pool. Each test holds calls busy with promises, latches or sleeps, then checks the order
 * calls ran in, how many ran at once, the pool's thread count, and that WaitIdle, WaitIdleFor and
 * the destructor wait for running work. Thread counts change on the pool's own threads, so the
 * helper polls Threads() rather than reading it once.
 */
#include "agent/endpoint/call_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <thread>
#include <vector>

namespace varlo::agent {
namespace {

using namespace std::chrono_literals;

// Waits until `pool` has `n` threads, for at most ten seconds.
bool threadsBecome(CallPool& pool, std::size_t n) {
  // The count is polled every 2 ms, and the helper gives up with false once ten seconds have
  // passed.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (pool.Threads() != n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

TEST(CallPool, AQueueRunsItsCallsInOrderOneAtATimeWhileOtherQueuesGoOn) {
  CallPool pool;
  auto slow = std::make_shared<CallQueue>(pool);
  auto other = std::make_shared<CallQueue>(pool);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mu;
  std::vector<int> order;
  std::atomic<int> inSlow{0};
  std::atomic<int> mostInSlow{0};
  // inSlow counts the calls inside record at once and mostInSlow keeps the highest count seen, so
  // a value above 1 would mean two calls of `slow` overlapped.
  auto record = [&](int n) {
    const int now = ++inSlow;
    mostInSlow = std::max(mostInSlow.load(), now);
    {
      std::lock_guard lock(mu);
      order.push_back(n);
    }
    --inSlow;
  };
  std::promise<void> firstStarted;
  // The first call signals that it has started and then blocks on the shared future it captured by
  // value, which holds `slow` until release is set.
  slow->Post([&, released] {
    record(0);
    firstStarted.set_value();
    released.wait();
  });
  // Calls 1 to 20 queue up behind the blocked first call.
  for (int n = 1; n <= 20; ++n) slow->Post([&, n] { record(n); });
  ASSERT_EQ(firstStarted.get_future().wait_for(10s), std::future_status::ready);

  // The first call of `slow` is blocked; another queue is not held up.
  std::promise<void> otherRan;
  other->Post([&] { otherRan.set_value(); });
  ASSERT_EQ(otherRan.get_future().wait_for(10s), std::future_status::ready);
  {
    std::lock_guard lock(mu);
    // While call 0 is blocked, only 0 has been recorded, even though `other` has already run on
    // the same pool.
    EXPECT_EQ(order, std::vector<int>{0}) << "later calls of a queue wait for the one running";
  }
  release.set_value();
  // WaitIdle returns only after all 21 calls have finished, so `order` can be read without the
  // lock.
  pool.WaitIdle();
  std::vector<int> expected(21);
  for (int n = 0; n <= 20; ++n) expected[static_cast<std::size_t>(n)] = n;
  EXPECT_EQ(order, expected);
  EXPECT_EQ(mostInSlow.load(), 1);
}

TEST(CallPool, GrowsForCallsThatOverlapReusesIdleThreadsAndLetsThemGo) {
  // 50 ms is the idle limit after which unused threads end, which keeps the wait for zero threads
  // short.
  CallPool pool(50ms);
  EXPECT_EQ(pool.Threads(), 0u);
  std::latch allRunning(3);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  for (int i = 0; i < 3; ++i) {
    pool.Post([&, released] {
      allRunning.count_down();
      released.wait();
    });
  }
  // The latch reaches zero only when all three calls run at the same time.
  allRunning.wait();  // three calls at once need three threads
  EXPECT_EQ(pool.Threads(), 3u);
  release.set_value();
  pool.WaitIdle();
  // Calls one after the other are taken by the idle threads.
  for (int i = 0; i < 10; ++i) {
    std::promise<void> ran;
    pool.Post([&] { ran.set_value(); });
    ran.get_future().wait();
    // Each call finishes before the next is posted, so idle threads take them and the count stays
    // at 3 or below.
    EXPECT_LE(pool.Threads(), 3u);
  }
  // With no work and a 50 ms limit, all threads should end well within the helper's ten seconds.
  EXPECT_TRUE(threadsBecome(pool, 0)) << "idle threads end after the idle limit; still " << pool.Threads();
  std::promise<void> again;
  pool.Post([&] { again.set_value(); });
  EXPECT_EQ(again.get_future().wait_for(10s), std::future_status::ready) << "a pool without threads starts one";
}

TEST(CallPool, WaitIdleAndTheDestructorWaitForRunningCallsWaitIdleForOnlyForAWhile) {
  std::atomic<int> finished{0};
  {
    CallPool pool;
    std::latch started(2);
    for (int i = 0; i < 2; ++i) {
      pool.Post([&] {
        started.count_down();
        // Each call waits for the other, so both run at once; the sleep keeps them running after
        // the main thread starts waiting.
        started.wait();
        std::this_thread::sleep_for(20ms);  // still running when the waiting begins
        ++finished;
      });
    }
    started.wait();
    pool.WaitIdle();
    EXPECT_EQ(finished.load(), 2);
    std::promise<void> release;
    pool.Post([released = release.get_future().share()] { released.wait(); });
    // With 1 ms the wait times out and returns false while the blocked call still runs.
    EXPECT_FALSE(pool.WaitIdleFor(1ms)) << "a call is still running";
    release.set_value();
    EXPECT_TRUE(pool.WaitIdleFor(10s));
    // This call is posted and never waited on; the pool's destructor at the end of the scope must
    // run it, so `finished` reaches 3.
    pool.Post([&] { ++finished; });
  }
  EXPECT_EQ(finished.load(), 3) << "posted calls run before the pool ends";
}

}  // namespace
}  // namespace varlo::agent
