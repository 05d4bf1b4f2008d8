// The registry of running statements with a stand-in driver: which calls a
// cancel reaches, which ones it refuses, a lost cancel sent again, and no
// cancel on a statement whose calls are over, with many threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "agent/sql/running_statements.hpp"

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
// a deadline on the same registry runs on.
TEST(RunningStatements, ACallPastItsDeadlineIsCancelledAloneWithItsOwnReason) {
  constexpr const char* kLimit = "the statement was cancelled at the agent's time limit of 0.02 seconds";
  for (const int lost : {0, 2}) {
    StandInDriver driver;
    driver.loseCancels(lost);
    RunningStatements registry(driver.canceller());
    TrackedStatement limited(registry, handleNo(1), RunningStatements::DeadlineAfter(std::chrono::milliseconds(20)),
                             kLimit);
    TrackedStatement unlimited(registry, handleNo(2));
    SQLRETURN limitedRc = SQL_SUCCESS;
    SQLRETURN unlimitedRc = SQL_ERROR;
    std::thread other([&] { unlimitedRc = unlimited.Call([&] { return driver.run(unlimited.handle()); }); });
    driver.waitUntilUnderWay(unlimited.handle());
    std::thread caller([&] { limitedRc = limited.Call([&] { return driver.run(limited.handle()); }); });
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

}  // namespace
}  // namespace varlo::agent
