// The chain's check finds a changed line, a removed line, a truncated file
// and a removed day, naming the file and line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "agent/audit/verify.hpp"
#include "trail_fixture.hpp"

namespace varlo::agent::audit {
namespace {

using ::testing::HasSubstr;

// Three days of records: 2025-03-05 to 2025-03-07, a run each.
class VerifyTest : public TrailTest {
 protected:
  // SetUp writes one file per day, each from its own trail opened with the clock set to that
  // morning. At five records a day, records 1 to 5 fall on 2025-03-05, 6 to 10 on 2025-03-06 and
  // 11 to 15 on 2025-03-07, which is the numbering the failure reasons below use.
  void SetUp() override {
    for (const char* day : {"2025-03-05T09:00:00.000Z", "2025-03-06T09:00:00.000Z", "2025-03-07T09:00:00.000Z"}) {
      now_ = At(day);
      auto trail = OpenTrail();
      for (int i = 0; i < 3; ++i) trail->Add(Call("party-1", "sql.many", "SELECT " + std::to_string(i)));
      // Closing ends the day before the clock moves on, so the last line of each file is that
      // day's stop record, the one the "last line changed" case edits.
      trail->Close();
    }
  }

  // Callers pass only the date; the file is that date plus ".jsonl" inside the fixture's folder.
  std::filesystem::path Day(const char* day) const { return folder() / (std::string(day) + ".jsonl"); }

  // The result of ReadLines is dereferenced without a check, so the file must exist and read
  // cleanly.
  std::vector<std::string> Lines(const std::filesystem::path& file) const { return ReadLines(file)->lines; }
  // Each line is written back with its own "\n", so a rewritten file always ends on a whole line;
  // a cut inside a line is made with resize_file instead.
  void Rewrite(const std::filesystem::path& file, const std::vector<std::string>& lines) const {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    testing::WriteFile(file, text);
  }
};

TEST_F(VerifyTest, AnUntouchedTrailVerifies) {
  // Three untouched days give 3 files of 5 records each, 15 in all.
  const auto report = VerifyTrail(folder());
  EXPECT_TRUE(report.ok) << report.reason;
  EXPECT_EQ(report.records, 15u);  // per day: start, three calls, stop
  EXPECT_EQ(report.files, 3u);
}

// Each case gets a fresh trail, damages it once, and must fail naming the file, the 1-based line
// and a part of the reason.
TEST_F(VerifyTest, EachKindOfTamperingIsNamedByFileAndLine) {
  struct Case {
    const char* name;
    std::function<void()> tamper;
    const char* file;
    std::uint64_t line;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"a changed line",
       [&] {
         auto lines = Lines(Day("2025-03-06"));
         const auto at = lines[2].find("SELECT 1");
         lines[2].replace(at, 8, "SELECT 9");
         Rewrite(Day("2025-03-06"), lines);
       },
       "2025-03-06.jsonl", 3, "record 8 was changed"},
      {"a removed line",
       [&] {
         auto lines = Lines(Day("2025-03-06"));
         lines.erase(lines.begin() + 2);
         Rewrite(Day("2025-03-06"), lines);
       },
       "2025-03-06.jsonl", 3, "record 8 missing before this record: removed"},
      {"a file truncated inside a line",
       [&] { std::filesystem::resize_file(Day("2025-03-06"), std::filesystem::file_size(Day("2025-03-06")) - 20); },
       "2025-03-06.jsonl", 5, "the file ends in the middle of this record (truncated)"},
      {"the newest file cut after a whole line",
       [&] {
         auto lines = Lines(Day("2025-03-07"));
         lines.resize(3);
         Rewrite(Day("2025-03-07"), lines);
       },
       "2025-03-07.jsonl", 4, "records 14 to 15 missing at the end of the trail: truncated"},
      {"the last line changed",
       [&] {
         auto lines = Lines(Day("2025-03-07"));
         // "agent.stop" and "agent.stoq" are both 10 characters; the change lands on record 15,
         // the last of the whole trail, and is still caught.
         lines.back().replace(lines.back().find("agent.stop"), 10, "agent.stoq");
         Rewrite(Day("2025-03-07"), lines);
       },
       "2025-03-07.jsonl", 5, "record 15 was changed"},
      {"a line that is no record",
       [&] {
         auto lines = Lines(Day("2025-03-05"));
         lines[1] = "hello";
         Rewrite(Day("2025-03-05"), lines);
       },
       "2025-03-05.jsonl", 2, "not a record"},
      {"a day removed from the middle",
       [&] { std::filesystem::remove(Day("2025-03-06")); },
       "2025-03-07.jsonl", 1, "records 6 to 10 missing before this record: removed"},
      {"the oldest day removed without a purge",
       [&] { std::filesystem::remove(Day("2025-03-05")); },
       "2025-03-06.jsonl", 1, "earlier records removed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // TearDown, removing the folder and SetUp together rebuild the three clean days, so one case's
    // damage does not carry into the next.
    TearDown();
    std::filesystem::remove_all(folder());
    SetUp();
    c.tamper();
    const auto report = VerifyTrail(folder());
    EXPECT_FALSE(report.ok);
    // Only the file name is compared, because the folder is a temporary path.
    EXPECT_EQ(report.file.filename(), c.file);
    EXPECT_EQ(report.line, c.line);
    EXPECT_THAT(report.reason, HasSubstr(c.reason));
  }
}

}  // namespace
}  // namespace varlo::agent::audit
