// Administrator rights: the check as root and as the unprivileged user
// "nobody", the elevation relay through sudo, and the agent's commands
// without rights.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "integration/service/stand_in_fixture.hpp"
#include "support/agent_sandbox.hpp"
#include "support/run_command.hpp"

namespace varlo {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::RunCommand;
using testing::ShellQuote;

// Runs `command` as nobody, in a session without a terminal and with no
// input, bounded in time.
std::string asNobody(const std::string& command) {
  // timeout bounds the run to 60 s. setsid starts a new session with no controlling terminal, so
  // nothing can prompt on one. setpriv switches to nobody/nogroup and drops supplementary groups.
  // Input comes from /dev/null and stderr is merged into the captured output.
  return "timeout 60 setsid setpriv --reuid=nobody --regid=nogroup --clear-groups " + command + " </dev/null 2>&1";
}

void openForEveryone(const std::filesystem::path& dir) {
  // Sets 0755 on `dir` and each parent up to, but not including, the system temp folder, so nobody
  // can walk down to `dir`. The loop also stops at the filesystem root, which has no relative
  // path.
  for (auto p = dir; p.has_relative_path() && p != std::filesystem::temp_directory_path(); p = p.parent_path()) {
    ::chmod(p.c_str(), 0755);
  }
}

class Elevation : public testing::StandInTest {
 protected:
  void SetUp() override {
    // The skip comes before the base SetUp, so a skipped test makes no registry or working folder.
    if (::geteuid() != 0) GTEST_SKIP() << "running checks as another user needs root";
    StandInTest::SetUp();
  }
};

TEST_F(Elevation, AdministratorCheckAnswersForTheUserItRunsAs) {
  const std::string probe = ShellQuote(ADMIN_PROBE_PROGRAM);
  EXPECT_EQ(RunCommand(probe).output, "admin\n");
  auto r = RunCommand(asNobody(probe));
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output, "not-admin\n");
}

// Run as root here. Words with a space, a quote and a literal `$HOME` must reach the elevated copy
// unchanged. The copy is asked to end with code 3, yet the outer command ends with 0. The record
// shows neither `--exit` nor its value among the arguments.
TEST_F(Elevation, TheElevatedCopyGetsTheSameArgumentsAndItsExitCodeIsNotPassedBack) {
  const auto out = work_ / "record";
  const std::string probe = ShellQuote(ADMIN_PROBE_PROGRAM);
  auto r = RunCommand(probe + " elevate record " + ShellQuote(out.string()) +
                      " install 'two words' \"it's\" '$HOME' --exit 3 </dev/null 2>&1");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  // sudo may add notices of its own; the probe's answer comes last.
  EXPECT_THAT(r.output, ::testing::EndsWith("elevated\n"));
  EXPECT_EQ(testing::ReadFile(out), "euid=0\narg=install\narg=two words\narg=it's\narg=$HOME\n");
}

// The registry folder is opened too, so nobody can reach it. The output is exactly the one error
// line, with no elevation notice, and the exit code is 1.
TEST_F(Elevation, StatusWithoutRightsFailsAtTheConnectionWithoutElevating) {
  testing::AgentSandbox box(AGENT_BINARY);
  openForEveryone(box.workDir());
  openForEveryone(box.binDir());
  openForEveryone(registry_.path());
  auto r = RunCommand("cd " + ShellQuote(box.workDir().string()) + " && " +
                      asNobody(ShellQuote(box.agent().string()) + " status"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.output, "Failed to get service status: failed to connect to service manager: Access is denied\n");
}

// The registry stays closed here. Each command, including no command at all (the empty string),
// must try to elevate, report sudo's failure, end with 1 and install nothing.
TEST_F(Elevation, ServiceCommandsWithoutRightsAskForElevationAndReportItsFailure) {
  testing::AgentSandbox box(AGENT_BINARY);
  openForEveryone(box.workDir());
  openForEveryone(box.binDir());
  for (const std::string command : {"install extra", "stop", ""}) {
    auto r = RunCommand("cd " + ShellQuote(box.workDir().string()) + " && " +
                        asNobody(ShellQuote(box.agent().string()) + " " + command));
    EXPECT_EQ(r.exitCode, 1) << command << ": " << r.output;
    EXPECT_THAT(r.output, StartsWith("Administrator privileges required, elevating...\n")) << command;
    EXPECT_THAT(r.output, HasSubstr("Failed to elevate privileges: UAC elevation failed: exit status 1\n")) << command;
    EXPECT_THAT(r.output, ::testing::Not(HasSubstr("Service installed"))) << command;
  }
  EXPECT_FALSE(std::filesystem::exists(Paths("varlo-agent-stage").dir));
}

}  // namespace
}  // namespace varlo
