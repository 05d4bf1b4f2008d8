#include "config/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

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

}  // namespace
}  // namespace varlo::config
