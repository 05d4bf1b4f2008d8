// What the process keeps of each instance: online, the last error and the
// database's reachability, as the reporting places change them.
#include "agent/instance_status.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

namespace varlo::agent {
namespace {

// The statuses are shared across the process, so they are cleared before and after each test, and
// the tests can run in any order.
class InstanceStatusTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetInstanceStatuses(); }
  void TearDown() override { ResetInstanceStatuses(); }
};

TEST_F(InstanceStatusTest, NoEntryUntilSomethingIsReported) {
  EXPECT_FALSE(InstanceStatusOf("p1").has_value());
  EXPECT_TRUE(InstanceStatuses().empty());
}

// Each step: what is reported, then the state expected.
TEST_F(InstanceStatusTest, FollowsTheReports) {
  struct Step {
    const char* what;
    std::function<void()> report;
    bool online;
    std::string lastError;
    std::optional<bool> reachable;
  };
  // Traced below: NoteOffline with no text and NoteDatabaseReached leave the last error unchanged.
  // After a reconnection failure, a later NoteConnectionLost does not replace the error. An empty
  // NoteError is ignored. NoteDatabaseUnreachable replaces the error and clears reachability but
  // leaves online as it was.
  const std::vector<Step> steps = {
      {"starting", [] { NoteOffline("p1"); }, false, "", std::nullopt},
      {"database down at start",
       [] { NoteDatabaseUnreachable("p1", "failed to create SQL connection: login timeout"); }, false,
       "failed to create SQL connection: login timeout", false},
      {"database up again", [] { NoteDatabaseReached("p1"); }, false,
       "failed to create SQL connection: login timeout", true},
      {"online", [] { NoteOnline("p1"); }, true, "failed to create SQL connection: login timeout", true},
      {"a refused statement", [] { NoteError("p1", "sql.many: query failed: Invalid object name 'X'"); }, true,
       "sql.many: query failed: Invalid object name 'X'", true},
      {"connection lost", [] { NoteConnectionLost("p1", "messaging connection lost: EOF"); }, false,
       "messaging connection lost: EOF", true},
      {"reconnection failing", [] { NoteOffline("p1", "messaging server still unreachable after 1 attempt"); },
       false, "messaging server still unreachable after 1 attempt", true},
      {"the loss reported late says less", [] { NoteConnectionLost("p1", "messaging connection lost"); }, false,
       "messaging server still unreachable after 1 attempt", true},
      {"an empty error keeps the last one", [] { NoteError("p1", ""); }, false,
       "messaging server still unreachable after 1 attempt", true},
      {"restored", [] { NoteOnline("p1"); }, true, "messaging server still unreachable after 1 attempt", true},
      {"statement lost its connection", [] { NoteDatabaseUnreachable("p1", "database unreachable: broken pipe"); },
       true, "database unreachable: broken pipe", false},
  };
  for (const auto& step : steps) {
    step.report();
    const auto status = InstanceStatusOf("p1");
    ASSERT_TRUE(status.has_value()) << step.what;
    EXPECT_EQ(status->online, step.online) << step.what;
    EXPECT_EQ(status->lastError, step.lastError) << step.what;
    // The error's timestamp is present exactly when an error text is kept.
    EXPECT_EQ(status->lastErrorAt.has_value(), !step.lastError.empty()) << step.what;
    EXPECT_EQ(status->databaseReachable, step.reachable) << step.what;
  }
  // Every step reports on "p1", so there is still only one entry.
  EXPECT_EQ(InstanceStatuses().size(), 1u);
}

TEST_F(InstanceStatusTest, EntriesKeepTheirOrderAndLongErrorsAreCut) {
  NoteOnline("b");
  // 5000 characters are cut to under 1100, and the start of the text is kept.
  NoteOffline("a", std::string(5000, 'e'));
  const auto all = InstanceStatuses();
  ASSERT_EQ(all.size(), 2u);
  // Entries stay in the order of their first report: "b" before "a", not sorted by name.
  EXPECT_EQ(all[0].partyID, "b");
  EXPECT_EQ(all[1].partyID, "a");
  EXPECT_LT(all[1].lastError.size(), 1100u);
  EXPECT_EQ(all[1].lastError.substr(0, 10), "eeeeeeeeee");
}

// Reports from many tasks while others read: every report lands (run under
// the thread sanitizer too).
TEST_F(InstanceStatusTest, ReportsFromManyTasks) {
  std::vector<std::thread> tasks;
  for (int t = 0; t < 4; ++t) {
    // Each task reports on its own party. The last iteration, i = 499, is odd, so every party ends
    // offline with the error "lost 499".
    tasks.emplace_back([t] {
      const std::string party = "party-" + std::to_string(t);
      for (int i = 0; i < 500; ++i) {
        if (i % 2 == 0) NoteOnline(party); else NoteOffline(party, "lost " + std::to_string(i));
        (void)InstanceStatuses();
      }
    });
  }
  for (auto& task : tasks) task.join();
  const auto all = InstanceStatuses();
  ASSERT_EQ(all.size(), 4u);
  for (const auto& status : all) {
    EXPECT_FALSE(status.online) << status.partyID;
    EXPECT_EQ(status.lastError, "lost 499") << status.partyID;
  }
}

TEST(ProcessClock, StartedBeforeNowAndCountsUp) {
  // The start time is taken once and cannot be later than now, and the uptime is never negative.
  EXPECT_LE(ProcessStartTime(), std::chrono::system_clock::now());
  EXPECT_GE(ProcessUptime().count(), 0);
}

}  // namespace
}  // namespace varlo::agent
