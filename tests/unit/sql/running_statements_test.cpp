// The registry of running statements with a stand-in driver: which calls a
// cancel reaches, which ones it refuses, a lost cancel sent again, and no
// cancel on a statement whose calls are over, with many threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "agent/sql/running_statements.hpp"
#include "support/thread_count.hpp"

namespace varlo::agent {
namespace {

SQLHSTMT handleNo(std::uintptr_t n) { return reinterpret_cast<SQLHSTMT>(n); }

constexpr std::chrono::seconds kNoLimit{60};  // far longer than any call here runs
constexpr const char* kReason = "the agent is stopping";

// Driver calls that run until a cancel reaches them. `lost` cancels per
// statement are ignored first, as a cancel that came before the batch was
// sent would be.
class StandInDriver {
 public:
  RunningStatements::Cancel canceller() {
    return [this](SQLHSTMT stmt) {
      std::lock_guard lock(mu_);
      ++cancels_[stmt];
      if (ignored_[stmt] < lost_) {
        ++ignored_[stmt];
        return;
      }
      cancelled_.insert(stmt);
      cv_.notify_all();
    };
  }
  void loseCancels(int count) {
    std::lock_guard lock(mu_);
    lost_ = count;
  }
  // A call that waits for the server until it is cancelled or released.
  SQLRETURN run(SQLHSTMT stmt) {
    std::unique_lock lock(mu_);
    underWay_.insert(stmt);
    cv_.notify_all();
    cv_.wait(lock, [&] { return cancelled_.contains(stmt) || released_; });
    underWay_.erase(stmt);
    return cancelled_.contains(stmt) ? SQL_ERROR : SQL_SUCCESS;
  }
  void waitUntilUnderWay(SQLHSTMT stmt) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return underWay_.contains(stmt); });
  }
  void releaseAll() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  int cancels(SQLHSTMT stmt) {
    std::lock_guard lock(mu_);
    return cancels_[stmt];
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<SQLHSTMT, int> cancels_;
  std::map<SQLHSTMT, int> ignored_;
  std::set<SQLHSTMT> cancelled_;
  std::set<SQLHSTMT> underWay_;
  int lost_ = 0;
  bool released_ = false;
};

// A call under way is cancelled, also when its first cancels are lost; the
// statement then reports itself cancelled with the reason.
TEST(RunningStatements, ACallUnderWayIsCancelledEvenWhenItsFirstCancelsAreLost) {
  for (const int lost : {0, 1, 3}) {
    StandInDriver driver;
    driver.loseCancels(lost);
    RunningStatements registry(driver.canceller());
    TrackedStatement stmt(registry, handleNo(1));
    SQLRETURN rc = SQL_SUCCESS;
    std::thread caller([&] { rc = stmt.Call([&] { return driver.run(stmt.handle()); }); });
    driver.waitUntilUnderWay(stmt.handle());
    EXPECT_TRUE(registry.CancelAll(kReason, kNoLimit)) << lost;
    caller.join();
    EXPECT_EQ(rc, SQL_ERROR) << lost;
    EXPECT_EQ(driver.cancels(stmt.handle()), lost + 1) << lost;
    EXPECT_TRUE(stmt.cancelled()) << lost;
    EXPECT_EQ(stmt.reason(), kReason);
    EXPECT_TRUE(registry.Cancelled());
  }
}

// Only calls under way are cancelled; a statement between its calls is
// left alone, and its next call is refused without reaching the driver. A
// statement whose calls all ended before is not cancelled.
TEST(RunningStatements, OnlyCallsUnderWayAreCancelledAndLaterCallsAreRefused) {
  StandInDriver driver;
  RunningStatements registry(driver.canceller());
  TrackedStatement finished(registry, handleNo(1));
  TrackedStatement between(registry, handleNo(2));
  EXPECT_EQ(finished.Call([] { return SQL_SUCCESS; }), SQL_SUCCESS);
  EXPECT_EQ(between.Call([] { return SQL_SUCCESS; }), SQL_SUCCESS);

  EXPECT_TRUE(registry.CancelAll(kReason, kNoLimit));
  EXPECT_EQ(driver.cancels(finished.handle()), 0);
  EXPECT_EQ(driver.cancels(between.handle()), 0);
  EXPECT_FALSE(finished.cancelled());
  EXPECT_FALSE(between.cancelled());

  bool reached = false;
  EXPECT_EQ(between.Call([&] {
    reached = true;
    return SQL_SUCCESS;
  }),
            SQL_ERROR);
  EXPECT_FALSE(reached);
  EXPECT_TRUE(between.cancelled());
  EXPECT_EQ(driver.cancels(between.handle()), 0);
}

// A statement's own deadline cancels its call under way (sending the cancel
// again while the first ones are lost) and nothing else: the statement
// reports its own reason, its next call is refused, and a statement without
// a deadline on the same registry runs on. The deadline is set once the call
// is under way, so that a call that starts late is not refused instead.
TEST(RunningStatements, ACallPastItsDeadlineIsCancelledAloneWithItsOwnReason) {
  constexpr const char* kLimit = "the statement was cancelled at the agent's time limit of 0.02 seconds";
  for (const int lost : {0, 2}) {
    StandInDriver driver;
    driver.loseCancels(lost);
    RunningStatements registry(driver.canceller());
    TrackedStatement limited(registry, handleNo(1), RunningStatements::Deadline::max(), kLimit);
    TrackedStatement unlimited(registry, handleNo(2));
    SQLRETURN limitedRc = SQL_SUCCESS;
    SQLRETURN unlimitedRc = SQL_ERROR;
    std::thread other([&] { unlimitedRc = unlimited.Call([&] { return driver.run(unlimited.handle()); }); });
    driver.waitUntilUnderWay(unlimited.handle());
    std::thread caller([&] { limitedRc = limited.Call([&] { return driver.run(limited.handle()); }); });
    driver.waitUntilUnderWay(limited.handle());
    limited.SetDeadline(std::chrono::steady_clock::now());
    caller.join();  // returns only once a cancel reached it
    EXPECT_EQ(limitedRc, SQL_ERROR) << lost;
    EXPECT_EQ(driver.cancels(limited.handle()), lost + 1) << lost;
    EXPECT_TRUE(limited.cancelled()) << lost;
    EXPECT_TRUE(limited.expired()) << lost;
    EXPECT_EQ(limited.reason(), kLimit) << lost;
    EXPECT_FALSE(registry.Cancelled()) << lost;
    bool reached = false;
    EXPECT_EQ(limited.Call([&] {
      reached = true;
      return SQL_SUCCESS;
    }),
              SQL_ERROR);
    EXPECT_FALSE(reached);

    EXPECT_EQ(driver.cancels(unlimited.handle()), 0) << lost;
    driver.releaseAll();
    other.join();
    EXPECT_EQ(unlimitedRc, SQL_SUCCESS) << lost;
    EXPECT_FALSE(unlimited.cancelled()) << lost;
  }
}

// A deadline that passed between a statement's calls refuses its next call
// without sending anything; a deadline not reached leaves the calls alone,
// and so does a zero limit (none).
TEST(RunningStatements, ADeadlinePassedBetweenCallsRefusesTheNextOne) {
  StandInDriver driver;
  RunningStatements registry(driver.canceller());
  const auto now = std::chrono::steady_clock::now();
  const struct {
    RunningStatements::Deadline deadline;
    bool refused;
  } cases[] = {
      {now - std::chrono::milliseconds(1), true},
      {now + kNoLimit, false},
      {RunningStatements::DeadlineAfter(std::chrono::milliseconds(0)), false},
  };
  std::uintptr_t n = 1;
  for (const auto& c : cases) {
    TrackedStatement stmt(registry, handleNo(n++), c.deadline, "late");
    bool reached = false;
    const SQLRETURN rc = stmt.Call([&] {
      reached = true;
      return SQL_SUCCESS;
    });
    EXPECT_EQ(rc, c.refused ? SQL_ERROR : SQL_SUCCESS);
    EXPECT_EQ(reached, !c.refused);
    EXPECT_EQ(stmt.expired(), c.refused);
    EXPECT_EQ(driver.cancels(stmt.handle()), 0);
  }
}

// A call that never gives in leaves CancelAll after its limit; when it
// returns at last, the statement still reports itself cancelled.
TEST(RunningStatements, ACallThatIgnoresTheCancelEndsTheWaitAtTheLimit) {
  StandInDriver driver;
  driver.loseCancels(1000000);
  RunningStatements registry(driver.canceller());
  TrackedStatement stmt(registry, handleNo(1));
  std::thread caller([&] { (void)stmt.Call([&] { return driver.run(stmt.handle()); }); });
  driver.waitUntilUnderWay(stmt.handle());
  EXPECT_FALSE(registry.CancelAll(kReason, RunningStatements::kCancelAgainAfter * 2));
  EXPECT_GE(driver.cancels(stmt.handle()), 2);
  driver.releaseAll();
  caller.join();
  EXPECT_TRUE(stmt.cancelled());
}

// Many statements at once, each making short calls, when the cancel comes;
// over many rounds. No cancel reaches a statement after its last call
// returned (its handle is freed then), every call under way at the cancel
// ends, and none starts after CancelAll has returned.
TEST(RunningStatements, NoCancelReachesAStatementWhoseCallsAreOver) {
  constexpr int kRounds = 40;
  constexpr std::uintptr_t kThreads = 4;
  for (int round = 0; round < kRounds; ++round) {
    std::mutex mu;
    std::set<SQLHSTMT> live;  // statements that may still make calls
    std::set<SQLHSTMT> reached;
    int misdirected = 0;
    std::atomic<int> lateCalls{0};
    std::atomic<int> started{0};
    std::atomic<bool> cancelReturned{false};
    RunningStatements registry([&](SQLHSTMT stmt) {
      std::lock_guard lock(mu);
      if (!live.contains(stmt)) ++misdirected;
      reached.insert(stmt);
    });
    const auto cancelledYet = [&](SQLHSTMT stmt) {
      std::lock_guard lock(mu);
      return reached.contains(stmt);
    };
    std::vector<std::thread> threads;
    for (std::uintptr_t t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (std::uintptr_t n = 1;; ++n) {
          const SQLHSTMT handle = handleNo(t << 32 | n);
          {
            std::lock_guard lock(mu);
            live.insert(handle);
          }
          bool refused = false;
          {
            TrackedStatement stmt(registry, handle);
            for (int call = 0; call < 3 && !refused; ++call) {
              refused = stmt.Call([&] {
                if (cancelReturned) ++lateCalls;
                ++started;
                // Waits for the server a little, or until cancelled.
                for (int spin = 0; spin < 5 && !cancelledYet(handle); ++spin) std::this_thread::yield();
                return SQL_SUCCESS;
              }) == SQL_ERROR;
            }
          }
          {
            std::lock_guard lock(mu);
            live.erase(handle);
          }
          if (refused) return;
        }
      });
    }
    while (started < 20 * (round % 5 + 1)) std::this_thread::yield();
    EXPECT_TRUE(registry.CancelAll(kReason, kNoLimit));
    cancelReturned = true;
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(misdirected, 0) << round;
    EXPECT_EQ(lateCalls, 0) << round;
  }
}

// A cancel that waits on the network (here: until the test lets it go) holds
// up no other statement: while it is out, another statement of the same
// registry starts and ends its calls, and the cancelled call leaves only
// once its cancel has returned.
TEST(RunningStatements, ACancelThatWaitsHoldsUpNoOtherStatement) {
  std::mutex mu;
  std::condition_variable cv;
  bool cancelEntered = false;
  bool cancelFree = false;
  StandInDriver driver;
  const auto inner = driver.canceller();
  RunningStatements registry([&](SQLHSTMT stmt) {
    {
      std::unique_lock lock(mu);
      cancelEntered = true;
      cv.notify_all();
      cv.wait(lock, [&] { return cancelFree; });
    }
    inner(stmt);
  });
  TrackedStatement held(registry, handleNo(1));
  std::thread caller([&] { (void)held.Call([&] { return driver.run(held.handle()); }); });
  driver.waitUntilUnderWay(held.handle());
  std::thread stopper([&] { (void)registry.CancelAll(kReason, kNoLimit); });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return cancelEntered; });
  }
  // The cancel is out and stays out: another statement's calls run through
  // (before the registry was cancelled they would have run; after it they
  // are refused, but either way they return).
  TrackedStatement other(registry, handleNo(2));
  auto ended = std::async(std::launch::async, [&] { return other.Call([] { return SQL_SUCCESS; }); });
  EXPECT_EQ(ended.wait_for(kNoLimit), std::future_status::ready) << "a statement waited behind a cancel";
  EXPECT_TRUE(registry.Cancelled());
  {
    std::lock_guard lock(mu);
    cancelFree = true;
    cv.notify_all();
  }
  stopper.join();
  caller.join();
  EXPECT_TRUE(held.cancelled());
}

// One watchdog serves every registry of the process: statements with
// deadlines on several registries at once add one thread at most, and each
// is cancelled at its own deadline.
TEST(RunningStatements, OneWatchdogServesEveryRegistry) {
  constexpr int kRegistries = 4;
  StandInDriver driver;
  std::vector<std::unique_ptr<RunningStatements>> registries;
  std::vector<std::unique_ptr<TrackedStatement>> stmts;
  std::vector<std::thread> callers;
  for (int i = 0; i < kRegistries; ++i) {
    registries.push_back(std::make_unique<RunningStatements>(driver.canceller()));
    stmts.push_back(std::make_unique<TrackedStatement>(*registries.back(), handleNo(10 + i),
                                                       RunningStatements::Deadline::max(), "late"));
  }
  for (auto& stmt : stmts) {
    callers.emplace_back([&driver, s = stmt.get()] { (void)s->Call([&] { return driver.run(s->handle()); }); });
    driver.waitUntilUnderWay(stmt->handle());
  }
  const int before = testing::ThreadsNow();
  // Deadlines far off first: the watchdog runs and waits for them.
  for (auto& stmt : stmts) stmt->SetDeadline(std::chrono::steady_clock::now() + kNoLimit);
  EXPECT_TRUE(DeadlineWatchRunning());
  EXPECT_LE(testing::ThreadsNow(), before + 1);
  for (auto& stmt : stmts) stmt->SetDeadline(std::chrono::steady_clock::now());
  for (auto& caller : callers) caller.join();
  for (auto& stmt : stmts) EXPECT_TRUE(stmt->expired());
}

// A saturated deadline: a limit too large for the clock is no deadline, not
// one in the past; zero is none; a small one lies ahead.
TEST(RunningStatements, DeadlineArithmeticSaturates) {
  using std::chrono::milliseconds;
  const auto now = std::chrono::steady_clock::now();
  const struct {
    milliseconds limit;
    bool none;
  } cases[] = {
      {milliseconds(0), true},
      {milliseconds(-5), true},
      {milliseconds(20), false},
      {std::chrono::duration_cast<milliseconds>(std::chrono::seconds(9'999'999'999LL)), true},
      {milliseconds::max(), true},
  };
  for (const auto& c : cases) {
    const auto deadline = RunningStatements::DeadlineAfter(c.limit, now);
    if (c.none) {
      EXPECT_EQ(deadline, RunningStatements::Deadline::max()) << c.limit.count();
    } else {
      EXPECT_GT(deadline, now) << c.limit.count();
    }
  }
  EXPECT_EQ(RunningStatements::DeadlineAfter(milliseconds(1), RunningStatements::Deadline::max()),
            RunningStatements::Deadline::max());
}

// A caller of RunBounded is answered by its bound, or kGrace after a stop,
// however long the work stays in the driver; the work's thread is then left
// behind, listed until the work returns, and delivers nothing more.
TEST(RunningStatements, ABoundedCallerIsAnsweredWhileItsWorkStaysInTheDriver) {
  const struct {
    const char* name;
    bool stop;  // ended by a stop rather than by its bound
  } cases[] = {{"bound", false}, {"stop", true}};
  for (const auto& c : cases) {
    RunningStatements registry([](SQLHSTMT) {});
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> started;
    auto task = std::make_shared<StatementTask>();
    std::atomic<bool> delivered{false};
    const auto giveUpAt = c.stop ? RunningStatements::Deadline::max()
                                 : std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    auto answered = std::async(std::launch::async, [&] {
      return registry.RunBounded(
          task,
          [&started, released, task, &delivered] {
            started.set_value();
            released.wait();
            (void)task->Deliver([&] { delivered = true; });
          },
          giveUpAt, std::string("a query in a test of ") + c.name);
    });
    started.get_future().wait();
    if (c.stop) registry.BeginCancelAll(kReason);
    ASSERT_EQ(answered.wait_for(kNoLimit), std::future_status::ready) << c.name;
    EXPECT_FALSE(answered.get()) << c.name;
    const auto left = StatementThreadsLeftBehind();
    ASSERT_EQ(left.size(), 1u) << c.name;
    EXPECT_EQ(left[0].what, std::string("a query in a test of ") + c.name);
    EXPECT_EQ(left[0].thread.rfind("sql-", 0), 0u) << left[0].thread;
    release.set_value();
    {
      std::unique_lock lock(task->mu);
      task->cv.wait(lock, [&] { return task->done; });
    }
    EXPECT_FALSE(delivered) << c.name;
    EXPECT_TRUE(StatementThreadsLeftBehind().empty()) << c.name;
  }
}

}  // namespace
}  // namespace varlo::agent
