/*
 * Checks the service log. Log prints its arguments, joined by spaces, to standard output and
 * appends the same line after a time stamp to the file set by SetLogsFile. When a line does not
 * fit under the limit, that file becomes "logs.1" and a fresh one starts. ServiceLogs, LogsTail
 * and LogFilesTail read the newest text across both files, bounded by pieces or bytes. The logs
 * file and the limit are process-wide, so each test points logging at its own temporary folder,
 * and the concurrent test puts the limit back.
 */
#include "config/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <regex>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace varlo::config {
namespace {

using varlo::testing::ReadFile;
using varlo::testing::TempDir;
using varlo::testing::WriteFile;

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { SetLogsFile(dir / "logs"); }
  TempDir dir;
};

TEST_F(LogTest, WritesStandardOutputAndTimeStampedLine) {
  ::testing::internal::CaptureStdout();
  // Strings, an Error, a number and a bool each print as plain text with one space between
  // arguments; the file holds the same text after a "date time: " stamp.
  Log("Service installed successfully:", "varlo-agent-stage");
  Log("Failed to create SQL connection for", std::string("shop-1"), ":", Error{"login failed"});
  Log("count", 42, true);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "Service installed successfully: varlo-agent-stage\n"
            "Failed to create SQL connection for shop-1 : login failed\n"
            "count 42 true\n");

  const std::string file = ReadFile(dir / "logs");
  const std::regex line(
      R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}: Service installed successfully: varlo-agent-stage
\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}: Failed to create SQL connection for shop-1 : login failed
\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}: count 42 true
)");
  EXPECT_TRUE(std::regex_match(file, line)) << file;
}

TEST_F(LogTest, UnwritableFileLeavesOnlyStandardOutput) {
  // The folder does not exist, so the file cannot be written, yet the line still reaches standard
  // output.
  SetLogsFile(dir / "missing-folder" / "logs");
  ::testing::internal::CaptureStdout();
  Log("still printed");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "still printed\n");
}

TEST_F(LogTest, ServiceLogsKeepsTheLastPieces) {
  std::string thousand;
  for (int i = 1; i <= 1000; ++i) thousand += "line " + std::to_string(i) + "\n";
  WriteFile(dir / "logs", thousand);

  std::string last399;
  for (int i = 602; i <= 1000; ++i) last399 += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(ServiceLogs(400), last399);
  EXPECT_EQ(ServiceLogs(1), "");
  EXPECT_EQ(ServiceLogs(2), "line 1000\n");
  EXPECT_EQ(ServiceLogs(0), thousand);
  EXPECT_EQ(ServiceLogs(-5), thousand);
  EXPECT_EQ(ServiceLogs(5000), thousand);

  WriteFile(dir / "logs", "a\nb");
  // Without a final newline, the last piece is the unterminated "b".
  EXPECT_EQ(ServiceLogs(1), "b");
  EXPECT_EQ(ServiceLogs(2), "a\nb");
}

TEST_F(LogTest, MissingFileReadsEmpty) {
  EXPECT_EQ(ServiceLogs(400), "");
  EXPECT_EQ(ServiceLogs(0), "");
}

TEST_F(LogTest, ClearLogsStartsAFreshFile) {
  ::testing::internal::CaptureStdout();
  Log("old line");
  ASSERT_TRUE(ClearLogs());
  EXPECT_EQ(ReadFile(dir / "logs"), "");
  Log("new line");
  ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(ReadFile(dir / "logs"), ::testing::EndsWith(": new line\n"));
  EXPECT_THAT(ReadFile(dir / "logs"), ::testing::Not(::testing::HasSubstr("old line")));
}

// Lines "<prefix> 1\n" .. "<prefix> n\n".
std::string numberedLines(const std::string& prefix, int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += prefix + " " + std::to_string(i) + "\n";
  return out;
}

TEST_F(LogTest, RollsOverAtTheLimitAndReadsAcrossBothFiles) {
  // A full file: the next line does not fit.
  std::string full = numberedLines("old", 1, 1000);
  // The five bytes of "\nend\n" complete the padding, so the file is exactly kLogsLimit long.
  full += std::string(kLogsLimit - full.size() - 5, 'x') + "\nend\n";
  ASSERT_EQ(full.size(), kLogsLimit);
  WriteFile(dir / "logs", full);

  ::testing::internal::CaptureStdout();
  Log("fresh");
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(ReadFile(dir / "logs.1"), full);
  const std::string current = ReadFile(dir / "logs");
  EXPECT_THAT(current, ::testing::EndsWith(": fresh\n"));
  EXPECT_EQ(std::count(current.begin(), current.end(), '\n'), 1);

  // The last pieces span both files; all of them are the two files in order.
  EXPECT_EQ(ServiceLogs(2), current);
  // Two pieces are the single current line and its empty tail; the third piece reaches back into
  // logs.1 for "end".
  EXPECT_EQ(ServiceLogs(3), "end\n" + current);
  EXPECT_EQ(ServiceLogs(0), full + current);

  // The next line goes to the fresh file; the previous one stays.
  ::testing::internal::CaptureStdout();
  Log("second");
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(ReadFile(dir / "logs.1"), full);
  EXPECT_THAT(ReadFile(dir / "logs"), ::testing::EndsWith(": second\n"));
}

TEST_F(LogTest, TheLast400PiecesAfterARollOver) {
  WriteFile(dir / "logs.1", numberedLines("previous", 1, 1000));
  WriteFile(dir / "logs", numberedLines("current", 1, 150));
  // The current file gives 150 lines plus the empty piece after them, 151 pieces, so the other 249
  // are the last lines of the previous file, 752 to 1000.
  EXPECT_EQ(ServiceLogs(400), numberedLines("previous", 752, 1000) + numberedLines("current", 1, 150));
  EXPECT_EQ(ServiceLogs(151), numberedLines("current", 1, 150));
  // Only the previous file left (the current one not yet written).
  std::filesystem::remove(dir / "logs");
  EXPECT_EQ(ServiceLogs(3), numberedLines("previous", 999, 1000));
}

TEST_F(LogTest, TailIsBoundedInBytesAndStartsOnAWholeLine) {
  // 200,000 lines: longer than several read blocks.
  const std::string text = numberedLines("line", 1, 200000);
  WriteFile(dir / "logs", text);
  // A count of zero leaves only the byte bound. The partial line at the start is dropped, so the
  // tail falls short of 1000 bytes by less than one line of about 12 bytes.
  const std::string tail = LogsTail(0, 1000);
  EXPECT_LE(tail.size(), 1000u);
  EXPECT_GT(tail.size(), 1000u - 20);
  EXPECT_THAT(text, ::testing::EndsWith(tail));
  EXPECT_THAT(tail, ::testing::StartsWith("line "));
  EXPECT_THAT(tail, ::testing::EndsWith("line 200000\n"));
  // A piece count within the bound wins.
  EXPECT_EQ(LogsTail(3, 1000), "line 199999\nline 200000\n");
  EXPECT_EQ(ServiceLogs(400), numberedLines("line", 199602, 200000));
}

// The two files for a copy of the log: the newest bytes kept, the oldest
// part cut at a line boundary, the previous file given up first.
TEST_F(LogTest, FilesTailKeepsTheNewestBytesOfBothFiles) {
  // Each line "p NNNN\n" / "c NNNN\n" is 7 bytes.
  const std::string previous = numberedLines("p", 1000, 1099);  // 700 bytes
  const std::string current = numberedLines("c", 1000, 1049);   // 350 bytes
  struct Case {
    const char* name;
    bool withPrevious;
    std::size_t maxBytes;
    std::string previous, current;
  };
  // With 1050 bytes in all, the current file's 350 are kept first, and the previous file gets what
  // remains, cut down to whole 7-byte lines. So 70 or 73 spare bytes both keep its last 10 lines,
  // and 75 bytes for the current file alone keep its last 10.
  const Case cases[] = {
      {"both whole", true, 2000, previous, current},
      {"both whole, exactly", true, 1050, previous, current},
      {"previous cut on a line boundary", true, 350 + 70, numberedLines("p", 1090, 1099), current},
      {"previous cut inside a line", true, 350 + 73, numberedLines("p", 1090, 1099), current},
      {"previous cut to nothing", true, 350, "", current},
      {"current cut inside a line", true, 75, "", numberedLines("c", 1040, 1049)},
      {"no previous file", false, 2000, "", current},
      {"nothing", true, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir / "logs.1");
    if (c.withPrevious) WriteFile(dir / "logs.1", previous);
    WriteFile(dir / "logs", current);
    const LogFiles files = LogFilesTail(c.maxBytes);
    EXPECT_EQ(files.previous, c.previous);
    EXPECT_EQ(files.current, c.current);
    EXPECT_LE(files.previous.size() + files.current.size(), c.maxBytes);
  }
}

TEST_F(LogTest, FilesTailOfALogLongerThanSeveralBlocks) {
  const std::string text = numberedLines("line", 1, 200000);
  WriteFile(dir / "logs.1", "older\n");
  WriteFile(dir / "logs", text);
  // The current file alone fills the 100000 bytes, so the previous file's one line is given up
  // entirely.
  const LogFiles files = LogFilesTail(100000);
  EXPECT_EQ(files.previous, "");
  EXPECT_LE(files.current.size(), 100000u);
  EXPECT_GT(files.current.size(), 100000u - 20);
  EXPECT_THAT(text, ::testing::EndsWith(files.current));
  EXPECT_THAT(files.current, ::testing::StartsWith("line "));
}

TEST_F(LogTest, ClearLogsRemovesThePreviousFileToo) {
  WriteFile(dir / "logs.1", "old\n");
  WriteFile(dir / "logs", "newer\n");
  // ClearLogs empties the current file and deletes logs.1, so nothing is left for ServiceLogs to
  // return.
  ASSERT_TRUE(ClearLogs());
  EXPECT_FALSE(std::filesystem::exists(dir / "logs.1"));
  EXPECT_EQ(ReadFile(dir / "logs"), "");
  EXPECT_EQ(ServiceLogs(0), "");
}

// Why `tail` is not a contiguous piece of what the writers logged (each
// writer's lines in order, none twice, none missing, every line whole), or
// empty when it is.
std::string TailFault(const std::string& tail, std::map<int, int>& lastSeen) {
  static const std::regex line(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}: writer (\d+) line (\d+))");
  // Cleared on each call, so continuity is checked within one tail and not across tails.
  lastSeen.clear();
  std::size_t start = 0;
  for (std::size_t lf = tail.find('\n'); lf != std::string::npos; start = lf + 1, lf = tail.find('\n', start)) {
    std::smatch m;
    const std::string text = tail.substr(start, lf - start);
    if (!std::regex_match(text, m, line)) return "not a whole line: " + text;
    const int writer = std::stoi(m[1]);
    const int number = std::stoi(m[2]);
    // Within one tail, a writer's lines must run consecutively; its first line there may have any
    // number, since a tail starts wherever the window falls.
    if (auto it = lastSeen.find(writer); it != lastSeen.end() && number != it->second + 1) {
      return "writer " + std::to_string(writer) + ": line " + std::to_string(number) + " after line " +
             std::to_string(it->second);
    }
    lastSeen[writer] = number;
  }
  // Text after the last newline is a cut line.
  if (start != tail.size()) return "ends inside a line";
  return {};
}

TEST_F(LogTest, TailsReadWhileTheLogRollsOverAreContiguous) {
  // Rolls over every dozen lines or so.
  SetLogsLimit(512);
  constexpr int kWriters = 2;
  constexpr int kLines = 4000;
  ::testing::internal::CaptureStdout();
  std::atomic<int> writing{kWriters};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([w, &writing] {
      // Both writers log 4000 numbered lines at once, so their lines interleave and keep rolling
      // the file over while tails are read.
      for (int i = 0; i < kLines; ++i) Log("writer", w, "line", i);
      --writing;
    });
  }
  int tails = 0;
  std::vector<std::string> faults;
  std::map<int, int> lastSeen;
  // Keeps reading tails of several piece counts for as long as any writer runs; the byte bound of
  // 1 MiB is far above what those pieces need.
  while (writing > 0) {
    for (const std::int64_t rows : {2, 8, 16, 30}) {
      const std::string tail = LogsTail(rows, 1 << 20);
      ++tails;
      // Only the first five faulty tails are kept, each followed by its text.
      if (auto fault = TailFault(tail, lastSeen); !fault.empty() && faults.size() < 5) {
        faults.push_back(fault + "\n" + tail);
      }
    }
  }
  for (auto& writer : writers) writer.join();
  ::testing::internal::GetCapturedStdout();
  // Restores the process-wide limit before the checks, so later tests that size their files by
  // kLogsLimit see it again.
  SetLogsLimit(kLogsLimit);
  EXPECT_TRUE(faults.empty()) << faults.size() << " faulty tails of " << tails << "; the first:\n" << faults.front();
  // The existence of logs.1 shows that at least one roll-over happened during the run.
  EXPECT_TRUE(std::filesystem::exists(dir / "logs.1"));
}

}  // namespace
}  // namespace varlo::config
