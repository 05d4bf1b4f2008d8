// The trail's chain, its files' rights, durable records, recovery after a
// crash and retention.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "agent/activity.hpp"
#include "agent/audit/audit.hpp"
#include "agent/audit/retention.hpp"
#include "agent/audit/verify.hpp"
#include "trail_fixture.hpp"

namespace varlo::agent::audit {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Checks that seq counts up from 1 and that each record's prev is the hash of the line before it,
// starting from kGenesisHash. The trail head must hold the last line's hash, the folder must have
// rights 0700 and the file 0600.
TEST_F(TrailTest, RecordsAreChainedInOrderInAPrivateDayFile) {
  auto trail = OpenTrail();
  trail->Add(Call("party-1", "sql.many", "SELECT 1"));
  trail->Add(Call("party-1", "sql.one", "SELECT 2"));
  trail->Close();

  EXPECT_THAT(Events(), ElementsAre("agent.start", "call", "call", "agent.stop"));
  const auto files = ListDayFiles(folder());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].path.filename(), "2025-03-07.jsonl");
  const auto lines = ReadLines(files[0].path)->lines;
  std::string prev = kGenesisHash;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto r = *ParseRecordLine(lines[i]);
    EXPECT_EQ(r.seq, i + 1);
    EXPECT_EQ(r.prev, prev) << "line " << i + 1;
    prev = LineHash(lines[i]);
  }
  EXPECT_EQ(ReadTrailHead(folder())->hash, prev);
  EXPECT_EQ(Records()[1].text, "SELECT 1");

  struct stat st{};
  ASSERT_EQ(::stat(folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(files[0].path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(TrailTest, ADurableRecordIsInTheFileWhenAddReturns) {
  auto trail = OpenTrail();
  trail->Add(Call("party-1", "sql.many"));
  // AddDurable returns the new record's seq; the lambda builds the started record in place.
  auto seq = trail->AddDurable([] {
    AuditRecord r;
    r.event = "started";
    r.partyID = "party-1";
    r.method = "sql.exec";
    r.text = "UPDATE t SET a = 1";
    return r;
  }());
  ASSERT_TRUE(seq);
  // No flush: the record (and the one queued before it) is already written.
  const auto text = testing::ReadFile(DayFile(folder(), UtcDayOf(now_)));
  EXPECT_THAT(text, HasSubstr("\"event\":\"started\""));
  EXPECT_THAT(text, HasSubstr("\"method\":\"sql.many\""));
  EXPECT_LT(text.find("sql.many"), text.find("UPDATE t SET a = 1"));
  EXPECT_EQ(*seq, 3u);  // after agent.start and the call
}

// Only the trail's own writer can have put the call in the file here. The loop polls up to 1000
// times at 10 ms, about ten seconds, before the final check.
TEST_F(TrailTest, GroupCommittedRecordsReachTheDiskWithoutAFlush) {
  auto trail = OpenTrail();
  trail->Add(Call("party-1", "sql.one"));
  // The writer commits on its own; wait for the file to show it.
  const auto file = DayFile(folder(), UtcDayOf(now_));
  for (int i = 0; i < 1000 && testing::ReadFile(file).find("sql.one") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_THAT(testing::ReadFile(file), HasSubstr("sql.one"));
}

TEST_F(TrailTest, PasswordsInTextsNeverReachTheFile) {
  auto trail = OpenTrail();
  // One password is in the statement's text and the other in the error detail, so both fields are
  // checked. VerifyTrail must still accept the chain over the masked lines.
  trail->Add(Call("party-1", "sql.exec", "ALTER LOGIN app WITH PASSWORD = 'S3cret!x'"));
  AuditRecord failed = Call("party-1", "sql.exec", "x");
  failed.outcome = "error";
  failed.detail = "exec failed: near Pwd=Other$ecret;";
  trail->Add(failed);
  trail->Close();
  const auto text = testing::ReadFile(DayFile(folder(), UtcDayOf(now_)));
  EXPECT_EQ(text.find("S3cret!x"), std::string::npos);
  EXPECT_EQ(text.find("Other$ecret"), std::string::npos);
  EXPECT_THAT(text, HasSubstr("PASSWORD = '***'"));
  EXPECT_TRUE(VerifyTrail(folder()).ok);
}

TEST_F(TrailTest, TheNextRunFollowsTheChainAndSaysWhenTheLastOneStoppedWithAStatementUnfinished) {
  // A run killed while its statement runs: the "started" record is on the
  // disk, the call's end never comes and the trail is never closed.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child opens the trail and writes one started record durably. Its exit code tells the
  // parent whether that write succeeded.
  if (child == 0) {
    auto trail = OpenTrail();
    AuditRecord r;
    r.event = "started";
    r.partyID = "party-1";
    r.method = "sql.exec";
    r.text = "DELETE FROM t";
    const bool written = trail && trail->AddDurable(r).has_value();
    ::_exit(written ? 0 : 1);  // no close, no destructor: as a kill would leave it
  }
  int status = 0;
  // The parent reads the files only after the child has exited with 0.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_THAT(Events(), ElementsAre("agent.start", "started"));

  // Five minutes later a new run opens the same folder. Before its own agent.start, it must add
  // agent.stopped, which names the unclosed run and the started statement (record 2) that had no
  // end.
  now_ += std::chrono::minutes(5);
  auto trail = OpenTrail();
  trail->Close();
  EXPECT_THAT(Events(), ElementsAre("agent.start", "started", "agent.stopped", "agent.start", "agent.stop"));
  const auto stopped = Records()[2];
  EXPECT_THAT(stopped.detail, HasSubstr("the agent had stopped without closing the trail"));
  EXPECT_THAT(stopped.detail, HasSubstr("sql.exec of party-1 had started (record 2"));
  EXPECT_THAT(stopped.detail, HasSubstr("without an end"));
  EXPECT_TRUE(VerifyTrail(folder()).ok) << VerifyTrail(folder()).reason;
}

TEST_F(TrailTest, AnOrderlyStopIsNotReportedAsACrash) {
  // Two orderly runs in a row: no agent.stopped may appear between them.
  OpenTrail()->Close();
  OpenTrail()->Close();
  EXPECT_THAT(Events(), ElementsAre("agent.start", "agent.stop", "agent.start", "agent.stop"));
}

TEST_F(TrailTest, ARecordCutOffByACrashIsDroppedAndSaidSo) {
  OpenTrail()->Close();
  const auto file = DayFile(folder(), UtcDayOf(now_));
  // A record without its closing brace and newline is appended after agent.stop, as if a write had
  // been cut short.
  const std::string partial = R"({"seq":3,"time":"2025-03-07T10:00:00.000Z","event":"ca)";
  std::ofstream(file, std::ios::app) << partial;
  auto trail = OpenTrail();
  trail->Close();
  const auto records = Records();
  // Five records: the first run's start and stop, then agent.stopped, then the second run's start
  // and stop. The partial line is gone, and its size in bytes appears in the detail.
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[2].event, "agent.stopped");
  EXPECT_THAT(records[2].detail, HasSubstr("a partly written record of " + std::to_string(partial.size()) +
                                           " bytes at the end of 2025-03-07.jsonl (line 3) was dropped"));
  EXPECT_TRUE(VerifyTrail(folder()).ok) << VerifyTrail(folder()).reason;
}

TEST_F(TrailTest, RetentionPurgesTheOldestDayRecordsThePurgeAndTheChainStillVerifies) {
  // Each day is written with a retention of 365 days and 1024 MB, so nothing is purged yet.
  for (const char* day : {"2025-03-01T12:00:00.000Z", "2025-03-02T12:00:00.000Z", "2025-03-03T12:00:00.000Z"}) {
    now_ = At(day);
    auto trail = OpenTrail(Retention{365, 1024});
    trail->Add(Call("party-1", "sql.many"));
    trail->Close();
  }
  now_ = At("2025-03-03T13:00:00.000Z");
  // Reopening on 3 March with a two-day limit keeps 2 and 3 March and removes 1 March.
  auto trail = OpenTrail(Retention{2, 1024});
  trail->Close();

  std::vector<std::string> days;
  for (const auto& f : ListDayFiles(folder())) days.push_back(DayText(f.day));
  EXPECT_THAT(days, ElementsAre("2025-03-02", "2025-03-03"));
  const auto records = Records();
  const auto purge = std::find_if(records.begin(), records.end(), [](const AuditRecord& r) { return r.event == "purge"; });
  ASSERT_NE(purge, records.end());
  EXPECT_THAT(purge->detail, HasSubstr("removed 1 day (2025-03-01, "));
  EXPECT_THAT(purge->detail, HasSubstr("): older than 2 days"));
  // The first remaining record's prev is the hash of the removed day's last line, and the purge
  // record must carry it as its anchor.
  EXPECT_EQ(purge->anchor, records.front().prev);
  EXPECT_TRUE(VerifyTrail(folder()).ok) << VerifyTrail(folder()).reason;
}

// Four files of 3 MB each. The removed files must always be the oldest, in order, and the newest
// is kept even when it alone breaks a limit.
TEST(PlanPurge, KeepsDaysAndSizeOldestFirstNeverTheNewest) {
  const auto day = [](const char* text) { return *ParseDay(text); };
  const auto mb = std::uintmax_t{1024 * 1024};
  const std::vector<DayFileInfo> files = {{day("2025-01-01"), "a", 3 * mb},
                                          {day("2025-02-01"), "b", 3 * mb},
                                          {day("2025-03-01"), "c", 3 * mb},
                                          {day("2025-03-07"), "d", 3 * mb}};
  struct Case {
    Retention retention;
    const char* today;
    std::size_t removed;
    const char* reason;
  } cases[] = {
      {{365, 1024}, "2025-03-07", 0, ""},
      {{7, 1024}, "2025-03-07", 2, "older than 7 days"},
      {{40, 1024}, "2025-03-07", 1, "older than 40 days"},
      {{365, 7}, "2025-03-07", 2, "over 7 MB"},
      {{40, 4}, "2025-03-07", 3, "older than 40 days and over 4 MB"},
      {{1, 1}, "2025-03-07", 3, "older than 1 day"},
      {{365, 1}, "2026-12-31", 3, "older than 365 days"},
  };
  // Traced on 7 March: with 7 days, January and February are too old (March 1 is 6 days old), so 2
  // go. With 365 days and 7 MB, 12 MB drops to 9 and then 6, so 2 go. With 40 days and 4 MB, age
  // removes one and size two more, leaving 3 MB in the newest. With 1 day and 1 MB, age alone
  // removes three, so the reason names only the age.
  for (const auto& c : cases) {
    const auto plan = PlanPurge(files, day(c.today), c.retention);
    EXPECT_EQ(plan.remove.size(), c.removed) << c.retention.days << " days, " << c.retention.megabytes << " MB";
    EXPECT_EQ(plan.reason, c.reason) << c.retention.days << " days, " << c.retention.megabytes << " MB";
    for (std::size_t i = 0; i < plan.remove.size(); ++i) EXPECT_EQ(plan.remove[i].path, files[i].path);
  }
  // A single file is never removed, however old it is and whatever the limits.
  EXPECT_TRUE(PlanPurge({files.back()}, day("2030-01-01"), Retention{1, 1}).remove.empty());
}

// Days must lie in 1..36600 and megabytes in 1..1048576. Negative, fractional or non-numeric text
// is reported as not a whole number, while 99999999 is whole but out of range.
TEST(ParseRetention, AcceptsWholeNumbersWithinBounds) {
  EXPECT_EQ(ParseRetention("365", "1024")->days, 365);
  EXPECT_EQ(ParseRetention("30", "50")->megabytes, 50u);
  struct Case {
    const char* days;
    const char* mb;
    const char* message;
  } bad[] = {{"0", "10", "retention days must be between 1 and 36600"},
             {"-1", "10", "retention days must be a whole number, not \"-1\""},
             {"ten", "10", "retention days must be a whole number, not \"ten\""},
             {"10", "0", "retention megabytes must be between 1 and 1048576"},
             {"10", "1.5", "retention megabytes must be a whole number, not \"1.5\""},
             {"99999999", "10", "retention days must be between 1 and 36600"}};
  for (const auto& c : bad) {
    auto r = ParseRetention(c.days, c.mb);
    ASSERT_FALSE(r) << c.days << " " << c.mb;
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST_F(TrailTest, ActivityOfAnInstanceIsRestoredFromTheTrail) {
  {
    auto trail = OpenTrail();
    AuditRecord ok = Call("restored-party", "sql.many", "SELECT 1");
    ok.rows = 3;
    ok.durationMs = 2.5;
    trail->Add(ok);
    AuditRecord refused = Call("restored-party", "sql.exec", "DELETE FROM t");
    refused.outcome = "refused";
    refused.rule = "read only";
    refused.detail = "refused by this computer's policy: sql.exec is not allowed";
    trail->Add(refused);
    trail->Close();
  }
  // Opening the process trail on the folder written above must rebuild this party's activity.
  // Recent lists the newest call first, so the refused sql.exec comes before the SELECT, and the
  // 2.5 ms duration comes back as 2500 µs.
  TrailOptions options;
  options.folder = folder();
  options.clock = [this] { return now_; };
  ASSERT_TRUE(OpenProcessTrail(options));
  CloseProcessTrail();
  const auto log = FindActivity("restored-party");
  ASSERT_NE(log, nullptr);
  const auto calls = log->Recent();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, "sql.exec");
  EXPECT_FALSE(calls[0].ok);
  EXPECT_THAT(calls[0].error, HasSubstr("refused by this computer's policy"));
  EXPECT_EQ(calls[1].query, "SELECT 1");
  EXPECT_EQ(calls[1].rows, 3u);
  EXPECT_EQ(calls[1].duration, std::chrono::microseconds(2500));
  EXPECT_TRUE(log->Stats().empty());  // the statistics are this run's own
}

}  // namespace
}  // namespace varlo::agent::audit
