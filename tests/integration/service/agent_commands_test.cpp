// The agent's command line against the stand-in service manager: a copy of
// the built agent with a deployment beside it, run in its working folder, in
// a private registry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/service/service_control.hpp"
#include "integration/service/stand_in_fixture.hpp"
#include "support/agent_sandbox.hpp"

namespace varlo {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;
using platform::ServiceState;
using testing::CommandResult;
using testing::WaitUntil;

constexpr const char* kStageName = "varlo-agent-stage";

class AgentCommands : public testing::StandInTest {
 protected:
  void SetUp() override {
    // The skip comes before StandInTest::SetUp, so a non-root run never sets up the base. TearDown
    // tests the same condition so that it never tears down what was not set up.
    if (::geteuid() != 0) GTEST_SKIP() << "the service commands need administrator rights (root)";
    StandInTest::SetUp();
  }

  // Runs the copied agent in the sandbox's working folder and returns its exit code and captured
  // output.
  CommandResult Agent(const std::string& args) { return box_.Run(args); }

  // Returns an empty optional both when the manager cannot be reached and when the service is not
  // registered. Callers cannot tell these two cases apart.
  std::optional<platform::Service> Open() {
    auto m = platform::ConnectServiceManager();
    if (!m) return std::nullopt;
    auto s = m->Open(kStageName);
    if (!s) return std::nullopt;
    return std::move(*s);
  }

  // A service that cannot be opened or queried counts as Stopped. Waiting for Stopped therefore
  // also ends once the service has been uninstalled.
  ServiceState StateNow() {
    auto s = Open();
    if (!s) return ServiceState::Stopped;
    auto q = s->Query();
    return q ? q->state : ServiceState::Stopped;
  }

  std::uint32_t PidNow() {
    auto s = Open();
    // Fail("none") only sends the missing-service case down the same path as a failed query, so
    // both yield pid 0.
    auto q = s ? s->Query() : Result<platform::StatusReport>(Fail("none"));
    return q ? q->processId : 0;
  }

  // WaitUntil polls StateNow. The result is false if Running is never seen before WaitUntil gives
  // up.
  bool WaitForRunning() {
    return WaitUntil([&] { return StateNow() == ServiceState::Running; });
  }

  // A failed ASSERT inside this void helper returns only from the helper, not from the test. Tests
  // call it before reading PidNow or sending controls to a running service.
  void InstallAndStart() {
    ASSERT_EQ(Agent("install").exitCode, 0);
    ASSERT_EQ(Agent("start").exitCode, 0);
    ASSERT_TRUE(WaitForRunning());
  }

  // The log of the commands, run in the working folder.
  std::string Log() { return testing::ReadFile(box_.workDir() / "logs"); }
  // The service's log: it runs in its executable's folder.
  std::string ServiceLog() { return testing::ReadFile(box_.binDir() / "logs"); }

  // The position of `text` in the service's log after `from`; npos when missing.
  std::size_t LogPosition(const std::string& text, std::size_t from = 0) { return ServiceLog().find(text, from); }

  // Stops the service so the next test starts clean. The stop's own result is ignored because it
  // fails on a stopped or missing service. The wait then lets a service that is still shutting
  // down reach Stopped before the base tear-down.
  void TearDown() override {
    if (::geteuid() == 0) {
      Agent("stop");
      WaitUntil([&] { return StateNow() == ServiceState::Stopped; });
      StandInTest::TearDown();
    }
  }

  // The sandbox copies the built agent; box_.agent() is the path of that copy, which install must
  // record as the service's binary.
  testing::AgentSandbox box_{AGENT_BINARY};
};

TEST_F(AgentCommands, StatusOfANeverInstalledService) {
  auto r = Agent("status");
  EXPECT_EQ(r.exitCode, 0);
  // Even when the service was never installed, status exits with 0 and reports not_installed.
  EXPECT_EQ(r.output, "Service varlo-agent-stage: not_installed\n");
}

TEST_F(AgentCommands, InstallRegistersTheAgentWithItsConfiguration) {
  auto r = Agent("install");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output,
            "Service installed successfully: varlo-agent-stage\n"
            "To start the service, run: agent start\n");
  // Without a multiline flag, ^ and $ anchor the whole log. The log must therefore hold exactly
  // this one timestamped entry.
  EXPECT_THAT(Log(), ContainsRegex("^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}: Service installed "
                                   "successfully: varlo-agent-stage\n$"));
  EXPECT_EQ(Agent("status").output, "Service varlo-agent-stage: stopped\n");

  auto s = Open();
  ASSERT_TRUE(s.has_value());
  auto config = s->QueryConfig();
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->displayName, "VARLO Agent");
  EXPECT_EQ(config->description, "Agent for VARLO API - connects accounting software to central server.");
  EXPECT_EQ(config->binaryPath, box_.agent());
  EXPECT_EQ(config->startType, platform::StartType::Automatic);
  // The expected recovery settings: three delays of 5, 10 and 30 seconds, followed by a period of
  // 86400 seconds.
  const platform::FailureActions recovery{
      {std::chrono::seconds(5), std::chrono::seconds(10), std::chrono::seconds(30)}, std::chrono::seconds(86400)};
  EXPECT_EQ(s->QueryFailureActions().value(), recovery);
}

TEST_F(AgentCommands, InstallOverAnExistingServiceFailsAndChangesNothing) {
  ASSERT_EQ(Agent("install").exitCode, 0);
  const auto before = testing::ReadFile(Paths(kStageName).config());
  auto r = Agent("install");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.output, "Failed to install service: service varlo-agent-stage already exists\n");
  EXPECT_EQ(testing::ReadFile(Paths(kStageName).config()), before);
}

// Uninstall stops the service first. On a service that was never started, that stop fails, the
// command exits with 1 and the service stays installed.
TEST_F(AgentCommands, UninstallOfAStoppedServiceFailsAtTheStopAndKeepsIt) {
  ASSERT_EQ(Agent("install").exitCode, 0);
  auto r = Agent("uninstall");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.output, "Failed to stop service: failed to stop service: The service has not been started\n");
  EXPECT_EQ(Agent("status").output, "Service varlo-agent-stage: stopped\n");
}

TEST_F(AgentCommands, StartRunsTheAgentAsAServiceAndStopEndsIt) {
  ASSERT_EQ(Agent("install").exitCode, 0);
  auto started = Agent("start");
  EXPECT_EQ(started.exitCode, 0);
  EXPECT_EQ(started.output, "Service started successfully: varlo-agent-stage\n");
  ASSERT_TRUE(WaitForRunning());
  EXPECT_EQ(Agent("status").output, "Service varlo-agent-stage: running\n");
  const auto pid = PidNow();
  EXPECT_TRUE(testing::ProcessAlive(pid));
  // The service runs in its executable's folder, whichever folder it was
  // installed from: its log is there.
  EXPECT_TRUE(WaitUntil([&] { return LogPosition("Agent running. Waiting for stop signal...") != std::string::npos; }));
  // Requires "Running as service" to be logged before "Starting VARLO Agent...".
  EXPECT_LT(LogPosition(": Running as service: varlo-agent-stage\n"), LogPosition(": Starting VARLO Agent...\n"));

  // Starting a running service is an error with exit code 1, not a no-op.
  auto again = Agent("start");
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_EQ(again.output,
            "Failed to start service: failed to start service: An instance of the service is already running\n");

  auto stopped = Agent("stop");
  EXPECT_EQ(stopped.exitCode, 0);
  EXPECT_EQ(stopped.output, "Service stopped successfully: varlo-agent-stage\n");
  EXPECT_EQ(Agent("status").output, "Service varlo-agent-stage: stopped\n");
  // Each search starts at the previous match, so the three messages must appear in this order. If
  // an earlier search returns npos, the later searches also return npos.
  const auto requested = LogPosition(": Service stop requested\n");
  const auto shutting = LogPosition(": Shutting down...\n", requested);
  const auto complete = LogPosition(": Shutdown complete\n", shutting);
  EXPECT_NE(requested, std::string::npos);
  EXPECT_NE(shutting, std::string::npos);
  EXPECT_NE(complete, std::string::npos);
  EXPECT_TRUE(WaitUntil([&] { return !testing::ProcessAlive(pid); }));
  EXPECT_EQ(State(kStageName).lastExit, "exit status 0");

  auto twice = Agent("stop");
  EXPECT_EQ(twice.exitCode, 1);
  EXPECT_EQ(twice.output, "Failed to stop service: failed to stop service: The service has not been started\n");
}

TEST_F(AgentCommands, UninstallStopsARunningServiceAndRemovesIt) {
  InstallAndStart();
  const auto pid = PidNow();
  // Words after the command are ignored.
  auto r = Agent("uninstall extra words");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "Service uninstalled successfully: varlo-agent-stage\n");
  EXPECT_EQ(Agent("status").output, "Service varlo-agent-stage: not_installed\n");
  EXPECT_TRUE(WaitUntil([&] { return !testing::ProcessAlive(pid); }));
}

TEST_F(AgentCommands, CommandsOnAMissingServiceFail) {
  const std::string missing = "service varlo-agent-stage not found: The specified service does not exist as an "
                              "installed service\n";
  // Uninstall reports its failure as a stop failure, because stopping is its first step.
  const std::pair<const char*, std::string> cases[] = {
      {"start", "Failed to start service: " + missing},
      {"stop", "Failed to stop service: " + missing},
      {"uninstall", "Failed to stop service: " + missing},
  };
  for (const auto& [command, output] : cases) {
    auto r = Agent(command);
    EXPECT_EQ(r.exitCode, 1) << command;
    EXPECT_EQ(r.output, output) << command;
  }
}

TEST_F(AgentCommands, ManualInstallOverARunningServiceReplacesAndStartsIt) {
  InstallAndStart();
  const auto oldPid = PidNow();
  // With an empty argument string the agent runs manually: it replaces any existing service,
  // installs it and starts it.
  auto r = Agent("");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output,
            "Running manually, installing/updating service: varlo-agent-stage\n"
            "Service already exists, stopping and uninstalling: varlo-agent-stage\n"
            "Service installed successfully: varlo-agent-stage\n"
            "Service started successfully: varlo-agent-stage\n"
            "VARLO Agent service installed and started successfully.\n");
  ASSERT_TRUE(WaitForRunning());
  // A new pid, together with the old process being gone, shows that the old service was really
  // stopped and replaced rather than left running.
  EXPECT_NE(PidNow(), oldPid);
  EXPECT_FALSE(testing::ProcessAlive(oldPid));
  EXPECT_THAT(ServiceLog(), HasSubstr(": Service stop requested\n"));
}

// Here the stop fails because the service was never started. The manual run only prints a warning
// and goes on to install and start.
TEST_F(AgentCommands, ManualInstallOverAStoppedServiceWarnsAndGoesOn) {
  ASSERT_EQ(Agent("install").exitCode, 0);
  auto r = Agent("");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output,
            "Running manually, installing/updating service: varlo-agent-stage\n"
            "Service already exists, stopping and uninstalling: varlo-agent-stage\n"
            "Warning: failed to stop existing service: failed to stop service: The service has not been started\n"
            "Service installed successfully: varlo-agent-stage\n"
            "Service started successfully: varlo-agent-stage\n"
            "VARLO Agent service installed and started successfully.\n");
  EXPECT_TRUE(WaitForRunning());
}

TEST_F(AgentCommands, ManualInstallOfAFreshService) {
  auto r = Agent("");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output,
            "Running manually, installing/updating service: varlo-agent-stage\n"
            "Service installed successfully: varlo-agent-stage\n"
            "Service started successfully: varlo-agent-stage\n"
            "VARLO Agent service installed and started successfully.\n");
  EXPECT_TRUE(WaitForRunning());
}

TEST_F(AgentCommands, TheAgentAnswersInterrogateTwiceAndLogsUnexpectedControls) {
  InstallAndStart();
  auto s = Open();
  ASSERT_TRUE(s.has_value());
  const auto before = State(kStageName).reports;
  // One interrogate must produce exactly two more status reports. They must be identical, and the
  // last must still say Running.
  auto answer = s->Control(platform::kControlInterrogate);
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  ASSERT_TRUE(WaitUntil([&] { return State(kStageName).reports >= before + 2; }));
  const auto state = State(kStageName);
  EXPECT_EQ(state.reports, before + 2);
  const auto& recent = state.recentReports;
  ASSERT_GE(recent.size(), 2u);
  EXPECT_EQ(recent[recent.size() - 1], recent[recent.size() - 2]);
  EXPECT_EQ(recent.back().state, ServiceState::Running);

  // Control code 150 has no handler. The agent logs it as unexpected and must keep running.
  ASSERT_TRUE(s->Control(150));
  EXPECT_TRUE(WaitUntil([&] { return LogPosition(": Unexpected control request: {Cmd:150 ") != std::string::npos; }));
  EXPECT_EQ(StateNow(), ServiceState::Running);
}

TEST_F(AgentCommands, ShutdownStopsTheAgentLikeStop) {
  InstallAndStart();
  auto s = Open();
  ASSERT_TRUE(s.has_value());
  // The shutdown control must stop the agent and log the same stop messages as a stop command.
  ASSERT_TRUE(s->Control(platform::kControlShutdown));
  EXPECT_TRUE(WaitUntil([&] { return StateNow() == ServiceState::Stopped; }));
  EXPECT_THAT(ServiceLog(), HasSubstr(": Service stop requested\n"));
  EXPECT_THAT(ServiceLog(), HasSubstr(": Shutdown complete\n"));
}

// The service runs in its executable's folder, so commands run from binDir write to the same log
// file as the service itself.
TEST_F(AgentCommands, ServiceAndCommandsFromTheInstallFolderShareOneDataAndOneLog) {
  // Installed and started from the install folder, as an administrator does.
  ASSERT_EQ(box_.RunIn(box_.binDir(), "install").exitCode, 0);
  ASSERT_EQ(box_.RunIn(box_.binDir(), "start").exitCode, 0);
  ASSERT_TRUE(WaitForRunning());
  EXPECT_TRUE(WaitUntil([&] { return LogPosition("Agent running. Waiting for stop signal...") != std::string::npos; }));
  const auto installed = LogPosition(": Service installed successfully: varlo-agent-stage\n");
  EXPECT_NE(installed, std::string::npos);
  EXPECT_LT(installed, LogPosition(": Running as service: varlo-agent-stage\n"));
  // Nothing has yet run in workDir, so no log may exist there. The /logs check catches a service
  // that writes relative to its start folder.
  EXPECT_FALSE(std::filesystem::exists(box_.workDir() / "logs"));
  EXPECT_FALSE(std::filesystem::exists("/logs")) << "the service started in / and must not write there";

  // A command run from another folder keeps its own working folder.
  ASSERT_EQ(Agent("stop").exitCode, 0);
  EXPECT_THAT(Log(), HasSubstr(": Service stopped successfully: varlo-agent-stage\n"));
  // The stop command, run in workDir, logs there and not in the service's log.
  EXPECT_EQ(ServiceLog().find("Service stopped successfully"), std::string::npos);
}

}  // namespace
}  // namespace varlo
