// The stand-in service manager with real processes: a test service program
// registered in a private registry, started under its supervisor, controlled,
// recovered after failures and deleted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <sstream>

#include "agent/service/service.hpp"
#include "agent/service/service_control.hpp"
#include "integration/service/stand_in_fixture.hpp"
#include "platform/service_runtime.hpp"
#include "support/run_command.hpp"

namespace varlo {
namespace {

using ::testing::HasSubstr;
using platform::ServiceState;
using platform::StatusReport;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::StandInTest;
using testing::WaitUntil;
using testing::ReadFile;
using testing::WriteFile;

// The one name every test here registers, and that StopAndDelete and TimeOf's callers wait on.
constexpr const char* kName = "varlo-test-service";

class StandInService : public StandInTest {
 protected:
  // Writes the behaviour file first, even when it is empty, so a previous case's words never
  // remain. Default FailureActions means no recovery, as the no-recovery case below relies on.
  platform::Service Register(const std::string& behaviour = "",
                             platform::FailureActions actions = platform::FailureActions{}) {
    WriteFile(work_ / "behaviour", behaviour);
    auto manager = Connect();
    platform::ServiceConfig config{"Test Service", "A service for tests", TEST_SERVICE_PROGRAM,
                                   platform::StartType::Automatic};
    auto s = manager.Create(kName, config);
    EXPECT_TRUE(s.has_value()) << s.error().message;
    EXPECT_TRUE(s->SetFailureActions(actions));
    return std::move(*s);
  }

  // Start returning only means the start was accepted, so the Running state is polled for, up to
  // 20 s.
  void StartRunning(platform::Service& s) {
    auto st = s.Start();
    ASSERT_TRUE(st.has_value()) << st.error().message;
    ASSERT_TRUE(WaitForState(s, ServiceState::Running));
  }

  void StopAndDelete(platform::Service& s) {
    // A stop is sent only when the service is not Stopped, since a stop to an inactive service
    // fails with kNotActive. Waiting for the supervisor's end keeps a later case from meeting the
    // old process.
    if (auto q = s.Query(); q && q->state != ServiceState::Stopped) {
      auto c = s.Control(platform::kControlStop);
      EXPECT_TRUE(c.has_value()) << c.error().message;
      EXPECT_TRUE(WaitForState(s, ServiceState::Stopped));
    }
    EXPECT_TRUE(s.Delete());
    EXPECT_TRUE(WaitForSupervisorEnd(kName));
  }

  // Monotonic time of the n-th event of a kind ("started" or "exiting").
  std::int64_t TimeOf(const std::string& kind, std::size_t n) {
    // Each event's last word is a monotonic time in nanoseconds; the delay checks compare
    // differences with 1'000'000'000 for 1000 ms. Returns 0 after a failed expectation when fewer
    // than n+1 events exist.
    const auto events = EventsOf(kind);
    EXPECT_GT(events.size(), n);
    return events.size() > n ? std::stoll(events[n].back()) : 0;
  }
};

TEST_F(StandInService, RegistrationKeepsItsConfiguration) {
  auto manager = Connect();
  platform::ServiceConfig config{"Test Service", "Keeps \"quotes\" and blanks", TEST_SERVICE_PROGRAM,
                                 platform::StartType::Automatic};
  auto created = manager.Create(kName, config);
  ASSERT_TRUE(created.has_value()) << created.error().message;
  // Three restart delays plus a second duration of one day (86400 s), all expected back unchanged.
  const platform::FailureActions actions{{seconds(5), seconds(10), seconds(30)}, seconds(86400)};
  ASSERT_TRUE(created->SetFailureActions(actions));

  // Opened through a new connection, so the values come from the registry, not from the creating
  // handle.
  auto opened = Connect().Open(kName);
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  auto back = opened->QueryConfig();
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->displayName, config.displayName);
  EXPECT_EQ(back->description, config.description);
  EXPECT_EQ(back->binaryPath, config.binaryPath);
  EXPECT_EQ(back->startType, platform::StartType::Automatic);
  EXPECT_EQ(opened->QueryFailureActions().value(), actions);
  auto status = opened->Query();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->state, ServiceState::Stopped);

  auto again = manager.Create(kName, config);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, platform::standin::kAlreadyExists);
  auto unknown = manager.Open("never-installed");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message, platform::standin::kNotInstalled);
  // An empty name, a path escape, a slash and a leading dot are each rejected with kInvalidName.
  for (const std::string bad : {"", "../escape", "a/b", ".hidden"}) {
    auto r = manager.Create(bad, config);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().message, platform::standin::kInvalidName);
  }
  EXPECT_TRUE(created->Delete());
  EXPECT_FALSE(Connect().Open(kName).has_value());
}

TEST_F(StandInService, StartedProcessRunsAsAServiceInTheRootFolder) {
  auto s = Register("probe-child");
  StartRunning(s);
  // Started in "/", as the Windows service manager starts services in a
  // system folder, whichever folder registered it.
  EXPECT_THAT(Events(), ::testing::Contains("start-folder /"));
  // The second word of a "started" event is the process id, and the queried status must carry the
  // same id.
  const auto started = EventsOf("started");
  ASSERT_EQ(started.size(), 1u);
  const auto pid = static_cast<std::uint32_t>(std::stoul(started[0][1]));
  EXPECT_EQ(s.Query()->processId, pid);
  EXPECT_TRUE(testing::ProcessAlive(pid));
  // Processes the service starts do not count as services.
  EXPECT_THAT(Events(), ::testing::Contains("child not-service"));
  EXPECT_THAT(Events(), ::testing::Not(::testing::Contains("not-a-service")));

  // A second start while running fails with kAlreadyRunning instead of starting another process.
  auto second = s.Start();
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message, platform::standin::kAlreadyRunning);
  StopAndDelete(s);
  EXPECT_TRUE(WaitUntil([&] { return !testing::ProcessAlive(pid); }));
  // StopAndDelete sent kControlStop, which the program records as "control 1".
  EXPECT_THAT(Events(), ::testing::Contains("control 1"));
}

TEST_F(StandInService, TheOutputFileRollsOverAtItsLimit) {
  // About 16 MB of output: more than the 10 MiB limit, less than twice.
  auto s = Register("write-output 1000000");
  StartRunning(s);
  const auto paths = Paths(kName);
  // "output done" is the program's last line, so once it shows in the current file no more output
  // follows.
  EXPECT_TRUE(WaitUntil([&] { return ReadFile(paths.output()).find("output done\n") != std::string::npos; }));
  const std::string previous = ReadFile(paths.previousOutput());
  const std::string current = ReadFile(paths.output());
  StopAndDelete(s);
  // The rolled-over file holds between 9 MiB and 10 MiB, and neither file passes the limit.
  EXPECT_GT(previous.size(), 9u * 1024 * 1024);
  EXPECT_LE(previous.size(), 10u * 1024 * 1024);
  EXPECT_LE(current.size(), 10u * 1024 * 1024);
  // Nothing lost or doubled between the two: the lines continue.
  const std::string all = previous + current;
  EXPECT_NE(all.find("output 1\noutput 2\n"), std::string::npos);
  EXPECT_NE(all.find("output 999999\noutput 1000000\noutput done\n"), std::string::npos);
  // Counts lines starting "output ": one million numbered lines plus "output done" gives exactly
  // 1000001. A line lost or repeated at the rollover changes that count.
  std::istringstream lines(all);
  long written = 0;
  for (std::string line; std::getline(lines, line);) written += line.rfind("output ", 0) == 0;
  EXPECT_EQ(written, 1000001);
}

TEST_F(StandInService, StatusWordsFollowTheReportedStates) {
  auto s = Register();
  StartRunning(s);
  EXPECT_EQ(agent::ServiceStatus(kName).value(), "running");
  const std::pair<ServiceState, const char*> states[] = {
      {ServiceState::Paused, "paused"},          {ServiceState::PausePending, "pausing"},
      {ServiceState::ContinuePending, "continuing"}, {ServiceState::StopPending, "stopping"},
      {ServiceState::StartPending, "starting"},  {ServiceState::Running, "running"},
      {ServiceState::Stopped, "stopped"},
  };
  for (const auto& [state, word] : states) {
    // The control code is kFirstUserControl plus the state's numeric value; the test program
    // answers by reporting that state.
    auto c = s.Control(platform::kFirstUserControl + static_cast<std::uint32_t>(state));
    ASSERT_TRUE(c.has_value()) << c.error().message;
    ASSERT_TRUE(WaitForState(s, state)) << word;
    EXPECT_EQ(agent::ServiceStatus(kName).value(), word);
  }
  // After Stopped the process ends, and Delete is called only once its id has gone to 0.
  EXPECT_TRUE(WaitUntil([&] { return s.Query()->processId == 0; }));
  EXPECT_TRUE(s.Delete());
}

TEST_F(StandInService, ControlsNeedARunningServiceThatAcceptsThem) {
  // "hold-start" keeps the service in StartPending until the release file is written below.
  auto s = Register("hold-start");
  auto notStarted = s.Control(platform::kControlStop);
  ASSERT_FALSE(notStarted.has_value());
  EXPECT_EQ(notStarted.error().message, platform::standin::kNotActive);

  ASSERT_TRUE(s.Start());
  ASSERT_TRUE(WaitForState(s, ServiceState::StartPending));
  EXPECT_EQ(agent::ServiceStatus(kName).value(), "starting");
  auto early = s.Control(platform::kControlStop);
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(early.error().message, platform::standin::kCannotAcceptControl);
  // Code 77 is rejected with kInvalidParameter while the service is still pending.
  auto invalid = s.Control(77);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().message, platform::standin::kInvalidParameter);

  WriteFile(work_ / "release", "");
  ASSERT_TRUE(WaitForState(s, ServiceState::Running));
  auto stop = s.Control(platform::kControlStop);
  ASSERT_TRUE(stop.has_value()) << stop.error().message;
  EXPECT_EQ(stop->state, ServiceState::Running);  // the status at that moment
  ASSERT_TRUE(WaitForState(s, ServiceState::Stopped));
  auto again = s.Control(platform::kControlStop);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, platform::standin::kNotActive);
  EXPECT_TRUE(s.Delete());
}

TEST_F(StandInService, InterrogateIsAnsweredWithTheCurrentStatusTwice) {
  auto s = Register();
  StartRunning(s);
  // `reports` counts every status report the supervisor received. Its value before the interrogate
  // is the base for the +2 check.
  const auto before = State(kName).reports;
  auto answer = s.Control(platform::kControlInterrogate);
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(answer->state, ServiceState::Running);
  // The reports arrive after Control has returned, so their count is polled for. It must then be
  // exactly two more, not at least two.
  ASSERT_TRUE(WaitUntil([&] { return State(kName).reports >= before + 2; }));
  const auto state = State(kName);
  EXPECT_EQ(state.reports, before + 2);
  const auto& recent = state.recentReports;
  ASSERT_GE(recent.size(), 2u);
  // The two newest reports are identical: the current Running status accepting stop and shutdown.
  EXPECT_EQ(recent[recent.size() - 1], recent[recent.size() - 2]);
  EXPECT_EQ(recent.back().state, ServiceState::Running);
  EXPECT_EQ(recent.back().accepts, platform::kAcceptStop | platform::kAcceptShutdown);
  StopAndDelete(s);
}

TEST_F(StandInService, ShutdownIsDeliveredLikeStop) {
  auto s = Register();
  StartRunning(s);
  ASSERT_TRUE(s.Control(platform::kControlShutdown));
  ASSERT_TRUE(WaitForState(s, ServiceState::Stopped));
  // The shutdown reaches the handler as "control 5" and stops the service just as a stop does.
  EXPECT_THAT(Events(), ::testing::Contains("control 5"));
  EXPECT_TRUE(s.Delete());
}

TEST_F(StandInService, TheFinalStatusCarriesTheHandlersExitCode) {
  auto s = Register();
  StartRunning(s);
  // Control 200 makes the program end with a service-specific exit code. The wait covers both
  // Stopped and process id 0, so the final status is in place.
  ASSERT_TRUE(s.Control(200));
  ASSERT_TRUE(WaitUntil([&] { return s.Query()->state == ServiceState::Stopped && s.Query()->processId == 0; }));
  auto q = s.Query();
  // The final status marks a service-specific error and carries the handler's own code, 42.
  EXPECT_EQ(q->win32ExitCode, platform::kServiceSpecificError);
  EXPECT_EQ(q->serviceSpecificExitCode, 42u);
  EXPECT_TRUE(s.Delete());
}

TEST_F(StandInService, AProcessEndingWithExitCodeOneIsStartedAgainAfterTheDelay) {
  // The first process ends with exit code 1 and is started again once. That gives two "started"
  // events and one "exiting" event, a failureCount of 1, and "exit status 1" as the last exit.
  auto s = Register("exit-first 1 1", platform::FailureActions{{milliseconds(1000)}, seconds(86400)});
  ASSERT_TRUE(s.Start());
  ASSERT_TRUE(WaitUntil([&] { return EventsOf("started").size() == 2; }));
  ASSERT_TRUE(WaitForState(s, ServiceState::Running));
  EXPECT_EQ(EventsOf("exiting").size(), 1u);
  // Not before the configured delay.
  EXPECT_GE(TimeOf("started", 1) - TimeOf("exiting", 0), 1'000'000'000);
  const auto second = static_cast<std::uint32_t>(std::stoul(EventsOf("started")[1][1]));
  EXPECT_EQ(s.Query()->processId, second);
  EXPECT_EQ(State(kName).failureCount, 1u);
  EXPECT_EQ(State(kName).lastExit, "exit status 1");
  StopAndDelete(s);
}

TEST_F(StandInService, LaterFailuresTakeTheLaterDelaysAndTheLastRepeats) {
  // Delays of 100 ms then 700 ms. The third failure has no delay of its own and reuses the last
  // one, 700 ms, as the third gap check shows. Three failures end with "exit status 2".
  auto s = Register("exit-first 2 3", platform::FailureActions{{milliseconds(100), milliseconds(700)}, seconds(86400)});
  ASSERT_TRUE(s.Start());
  ASSERT_TRUE(WaitUntil([&] { return EventsOf("started").size() == 4; }));
  ASSERT_TRUE(WaitForState(s, ServiceState::Running));
  EXPECT_GE(TimeOf("started", 1) - TimeOf("exiting", 0), 100'000'000);
  EXPECT_GE(TimeOf("started", 2) - TimeOf("exiting", 1), 700'000'000);
  EXPECT_GE(TimeOf("started", 3) - TimeOf("exiting", 2), 700'000'000);
  EXPECT_EQ(State(kName).failureCount, 3u);
  EXPECT_EQ(State(kName).lastExit, "exit status 2");
  StopAndDelete(s);
}

TEST_F(StandInService, CleanEndsAndMissingActionsStartNothingAgain) {
  struct Case {
    const char* behaviour;
    platform::FailureActions actions;
  };
  // Exit code 0 is no failure even with a delay set. Exit code 1 with empty FailureActions has no
  // restart to take. In both cases the supervisor ends after a single start.
  const Case cases[] = {
      {"exit-first 0 1", platform::FailureActions{{milliseconds(10)}, seconds(60)}},  // exit code 0
      {"exit-first 1 1", platform::FailureActions{}},                                 // no recovery
  };
  for (const auto& c : cases) {
    // Removed so each case counts only its own "started" events.
    std::filesystem::remove(work_ / "events");
    auto s = Register(c.behaviour, c.actions);
    ASSERT_TRUE(s.Start());
    // Once the supervisor has ended nothing can start the service again.
    ASSERT_TRUE(WaitForSupervisorEnd(kName)) << c.behaviour;
    EXPECT_EQ(EventsOf("started").size(), 1u) << c.behaviour;
    EXPECT_EQ(s.Query()->state, ServiceState::Stopped);
    EXPECT_TRUE(s.Delete());
  }
}

// Deleting a running service only marks it. A second Delete, a Create, a Start and InstallService
// are all refused until the stop. After the stop, the supervisor ends, the service's folder goes,
// and the status reads "not_installed".
TEST_F(StandInService, DeletingARunningServiceMarksItUntilItStops) {
  auto s = Register();
  StartRunning(s);
  ASSERT_TRUE(s.Delete());
  auto again = s.Delete();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, platform::standin::kMarkedForDelete);

  auto manager = Connect();
  auto opened = manager.Open(kName);
  ASSERT_TRUE(opened.has_value()) << "a marked service still exists while it runs";
  EXPECT_EQ(opened->Query()->state, ServiceState::Running);
  auto create = manager.Create(kName, platform::ServiceConfig{"x", "y", TEST_SERVICE_PROGRAM});
  ASSERT_FALSE(create.has_value());
  EXPECT_EQ(create.error().message, platform::standin::kMarkedForDelete);
  auto start = opened->Start();
  ASSERT_FALSE(start.has_value());
  EXPECT_EQ(start.error().message, platform::standin::kMarkedForDelete);
  EXPECT_EQ(agent::InstallService(kName, "x", "y").error().message, std::string("service ") + kName + " already exists");

  ASSERT_TRUE(opened->Control(platform::kControlStop));
  ASSERT_TRUE(WaitForState(*opened, ServiceState::Stopped));
  EXPECT_TRUE(WaitForSupervisorEnd(kName));
  auto gone = Connect().Open(kName);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().message, platform::standin::kNotInstalled);
  EXPECT_FALSE(std::filesystem::exists(Paths(kName).dir));
  EXPECT_EQ(agent::ServiceStatus(kName).value(), "not_installed");
}

TEST_F(StandInService, DeletingDuringARestartDelayCancelsTheRestart) {
  // With a 60 s delay, the service sits Stopped with restartPending set. Delete must end the
  // supervisor and remove the folder before returning, since both are checked at once without
  // waiting.
  auto s = Register("exit-first 1 9", platform::FailureActions{{seconds(60)}, seconds(86400)});
  ASSERT_TRUE(s.Start());
  ASSERT_TRUE(WaitUntil([&] { return State(kName).restartPending; }));
  EXPECT_EQ(s.Query()->state, ServiceState::Stopped);
  ASSERT_TRUE(s.Delete());
  EXPECT_FALSE(platform::standin::SupervisorRunning(Paths(kName)));
  EXPECT_FALSE(std::filesystem::exists(Paths(kName).dir));
  EXPECT_EQ(EventsOf("started").size(), 1u);
}

TEST_F(StandInService, StartingDuringARestartDelayStartsAtOnce) {
  // A Start during the 60 s delay runs at once, well inside WaitForState's 20 s, and clears
  // restartPending.
  auto s = Register("exit-first 1 1", platform::FailureActions{{seconds(60)}, seconds(86400)});
  ASSERT_TRUE(s.Start());
  ASSERT_TRUE(WaitUntil([&] { return State(kName).restartPending; }));
  ASSERT_TRUE(s.Start());
  ASSERT_TRUE(WaitForState(s, ServiceState::Running));
  EXPECT_EQ(EventsOf("started").size(), 2u);
  EXPECT_FALSE(State(kName).restartPending);
  StopAndDelete(s);
}

TEST_F(StandInService, AProgramThatCannotBeStartedFailsTheStart) {
  auto manager = Connect();
  // The program path does not exist, so Start fails with the system's error text. The service
  // stays Stopped, and agent::StartService wraps the same failure with its own prefix.
  auto s = manager.Create(kName, platform::ServiceConfig{"Missing", "", work_ / "no-such-program"});
  ASSERT_TRUE(s.has_value());
  auto st = s->Start();
  ASSERT_FALSE(st.has_value());
  EXPECT_THAT(st.error().message, HasSubstr("No such file or directory"));
  EXPECT_EQ(s->Query()->state, ServiceState::Stopped);
  EXPECT_TRUE(WaitForSupervisorEnd(kName));
  auto viaAgent = agent::StartService(kName);
  ASSERT_FALSE(viaAgent.has_value());
  EXPECT_THAT(viaAgent.error().message, HasSubstr("failed to start service: "));
  EXPECT_TRUE(s->Delete());
}

TEST_F(StandInService, StopGivesUpAtItsDeadline) {
  auto s = Register("ignore-stop");
  StartRunning(s);
  // "ignore-stop" keeps the process running past the 600 ms deadline. The call returns the timeout
  // error and the status still reads "stopping" until the release file lets it end.
  auto st = agent::stopServiceWithin(kName, milliseconds(600), milliseconds(100));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message, "timeout waiting for service to stop");
  EXPECT_EQ(agent::ServiceStatus(kName).value(), "stopping");
  WriteFile(work_ / "release", "");
  ASSERT_TRUE(WaitForState(s, ServiceState::Stopped));
  EXPECT_TRUE(s.Delete());
}

// Killing the supervisor with SIGKILL ends the channel. The service process records "source-ended"
// and exits, and the final status is Stopped with kProcessAborted.
TEST_F(StandInService, AServiceWhoseSupervisorDiesEndsItself) {
  auto s = Register();
  StartRunning(s);
  const auto pid = s.Query()->processId;
  const auto supervisor = State(kName).supervisorPid;
  ASSERT_TRUE(testing::ProcessAlive(supervisor));
  ::kill(static_cast<pid_t>(supervisor), SIGKILL);
  EXPECT_TRUE(WaitUntil([&] { return !testing::ProcessAlive(pid); }));
  EXPECT_THAT(Events(), ::testing::Contains("source-ended"));
  auto q = s.Query();
  EXPECT_EQ(q->state, ServiceState::Stopped);
  EXPECT_EQ(q->win32ExitCode, platform::standin::kProcessAborted);
  EXPECT_TRUE(s.Delete());
}

TEST_F(StandInService, RemovingTheRegistryStopsEverythingItStarted) {
  auto s = Register();
  StartRunning(s);
  const auto pid = s.Query()->processId;
  const auto supervisor = State(kName).supervisorPid;
  // Only this service's folder is removed, not the whole registry. Both the service process and
  // its supervisor must still end.
  std::filesystem::remove_all(Paths(kName).dir);
  EXPECT_TRUE(WaitUntil([&] { return !testing::ProcessAlive(pid) && !testing::ProcessAlive(supervisor); }));
}

TEST_F(StandInService, OnlyAChildOfItsSupervisorIsAService) {
  // Run directly, the program is not a service: no channel, a closed one, a
  // descriptor that is no socket, or a socket whose peer is not its parent
  // (made by this process, seen from a grandchild: the shell stays between).
  const std::string probe = std::string("'").append(TEST_SERVICE_PROGRAM).append("' --probe");
  // A connected socket pair made in this process. Passing pair[1]'s number gives the probe a real
  // socket whose peer is not its parent.
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
  const std::string cases[] = {
      probe,
      "SERVICE_MANAGER_CHANNEL=9 " + probe + " 9<&-",
      "SERVICE_MANAGER_CHANNEL=0 " + probe + " </dev/null",
      "SERVICE_MANAGER_CHANNEL=" + std::to_string(pair[1]) + " " + probe,
  };
  for (const auto& command : cases) {
    // The trailing "; :" keeps the shell from running the probe in its own place, so the probe is
    // the shell's child and this process's grandchild.
    EXPECT_EQ(testing::RunCommand(command + "; :").output, "not-service\n") << command;
  }
  ::close(pair[0]);
  ::close(pair[1]);
  // Nor does the dispatcher run without one.
  struct Idle : platform::ServiceHandler {
    // Never expected to run. The dispatcher must fail first with kNoController, because this test
    // process has no channel.
    platform::ServiceExit Execute(const std::vector<std::string>&, platform::ChangeRequests&,
                                  platform::StatusSink&) override {
      return {};
    }
  } idle;
  auto st = platform::RunServiceDispatcher(kName, idle);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message, platform::standin::kNoController);
}

}  // namespace
}  // namespace varlo
