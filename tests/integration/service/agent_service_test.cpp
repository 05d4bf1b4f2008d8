// The agent's service handler driven by a scripted source of control
// requests and a recording status sink.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

#include "agent/service/agent_service.hpp"
#include "config/log.hpp"
#include "support/temp_dir.hpp"

namespace varlo {
namespace {

using agent::agentService;
using agent::RunOutcome;
using platform::ServiceState;
using platform::StatusReport;
using std::chrono::milliseconds;

// Keeps every status report in arrival order under a mutex, because reports() is also read from
// inside a run loop, which runs on a thread other than the test's. reports() returns a copy, so
// callers can compare it after the lock is released.
class RecordingSink : public platform::StatusSink {
 public:
  void Report(const StatusReport& status) override {
    std::lock_guard lock(mu_);
    reports_.push_back(status);
  }
  std::vector<StatusReport> reports() {
    std::lock_guard lock(mu_);
    return reports_;
  }

 private:
  std::mutex mu_;
  std::vector<StatusReport> reports_;
};

// Sets only state and accepts. Every other field keeps the type's default, so an expected sequence
// built from these only matches if the service reports those fields unchanged.
StatusReport status(ServiceState state, std::uint32_t accepts) {
  StatusReport s;
  s.state = state;
  s.accepts = accepts;
  return s;
}

// `current` defaults to a default-built report. This is for tests where the status carried by the
// request does not matter.
platform::ChangeRequest request(std::uint32_t command, StatusReport current = {}) {
  platform::ChangeRequest r;
  r.command = command;
  r.currentStatus = current;
  return r;
}

// The three reports a normal stop is expected to produce, in order: StartPending accepting
// nothing, Running accepting stop and shutdown, then StopPending accepting nothing again.
const StatusReport kStartPending = status(ServiceState::StartPending, 0);
const StatusReport kRunning = status(ServiceState::Running, platform::kAcceptStop | platform::kAcceptShutdown);
const StatusReport kStopPending = status(ServiceState::StopPending, 0);

// Each test logs to its own temp file, so Log() sees only that test's lines. TearDown passes an
// empty path to set the log file back.
class AgentServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { config::SetLogsFile(logs_ / "logs"); }
  void TearDown() override { config::SetLogsFile({}); }
  std::string Log() { return testing::ReadFile(logs_ / "logs"); }

  testing::TempDir logs_;
};

// A run loop that records its life and ends when the stop signal comes.
struct ScriptedRun {
  // Atomics, because the loop runs on another thread while Execute handles requests. Execute can
  // only see a stop request if the loop is not blocking it.
  std::atomic<bool> started{false};
  std::atomic<bool> returned{false};
  std::atomic<bool> sawStop{false};
  agentService::RunLoop loop() {
    // The lambda captures `this`, so the ScriptedRun must outlive the service's run. Once Wait
    // returns, Raised() is expected to be true; sawStop records it.
    return [this](StopSignal& stop) {
      started = true;
      stop.Wait();
      sawStop = stop.Raised();
      returned = true;
      return RunOutcome::Stopped;
    };
  }
};

TEST_F(AgentServiceTest, StopAndShutdownRaiseTheSignalAndWaitForTheRunLoop) {
  // A fresh signal, run and service for each command, since a raised StopSignal is never lowered
  // here. The log check after the loop covers both passes.
  for (const std::uint32_t command : {platform::kControlStop, platform::kControlShutdown}) {
    auto stopCh = std::make_shared<StopSignal>();
    ScriptedRun run;
    // The third argument is how long Execute waits for the run loop to finish after a stop. Twenty
    // seconds is far more than this loop needs.
    agentService service(stopCh, run.loop(), std::chrono::seconds(20));
    platform::ChangeRequests requests;
    RecordingSink sink;
    requests.Push(request(command, kRunning));
    const auto exit = service.Execute({"varlo-agent-stage"}, requests, sink);
    EXPECT_FALSE(exit.serviceSpecific);
    EXPECT_EQ(exit.exitCode, 0u);
    EXPECT_TRUE(stopCh->Raised());
    EXPECT_TRUE(run.sawStop);
    // Execute is expected to wait for the loop, not just raise the signal, so `returned` is
    // already true here.
    EXPECT_TRUE(run.returned) << "Execute returns after the run loop's shutdown";
    EXPECT_TRUE(service.RunLoopFinished());
    EXPECT_FALSE(service.RestartRequested());
    EXPECT_EQ(sink.reports(), (std::vector<StatusReport>{kStartPending, kRunning, kStopPending})) << command;
  }
  EXPECT_THAT(Log(), ::testing::HasSubstr(": Service stop requested\n"));
}

// The fourth argument, 100 ms, is the gap between the two reports that answer one interrogate. The
// elapsed-time check below relies on it.
TEST_F(AgentServiceTest, InterrogateReportsTheCurrentStatusTwiceWithoutLogging) {
  auto stopCh = std::make_shared<StopSignal>();
  ScriptedRun run;
  agentService service(stopCh, run.loop(), std::chrono::seconds(20), milliseconds(100));
  platform::ChangeRequests requests;
  RecordingSink sink;
  // Differs from kRunning in its last field, so any report equal to `current` can only be the
  // request's own status echoed back.
  const StatusReport current{ServiceState::Running, platform::kAcceptStop | platform::kAcceptShutdown, 0, 0, 0, 0, 321};
  requests.Push(request(platform::kControlInterrogate, current));
  requests.Push(request(platform::kControlStop, current));
  const auto begin = std::chrono::steady_clock::now();
  service.Execute({}, requests, sink);
  EXPECT_GE(std::chrono::steady_clock::now() - begin, milliseconds(100)) << "the two reports are 100 ms apart";
  EXPECT_EQ(sink.reports(), (std::vector<StatusReport>{kStartPending, kRunning, current, current, kStopPending}));
  // "nterrogate" matches the word whether or not it starts with a capital letter.
  EXPECT_THAT(Log(), ::testing::Not(::testing::HasSubstr("nterrogate")));
  EXPECT_THAT(Log(), ::testing::Not(::testing::HasSubstr("Unexpected")));
}

// Pause and the unknown code 150 each get one log line and no status report; only the stop that
// follows changes the state.
TEST_F(AgentServiceTest, OtherRequestsAreLoggedFieldByFieldAndIgnored) {
  auto stopCh = std::make_shared<StopSignal>();
  ScriptedRun run;
  agentService service(stopCh, run.loop(), std::chrono::seconds(20));
  platform::ChangeRequests requests;
  RecordingSink sink;
  platform::ChangeRequest odd = request(platform::kControlPause, kRunning);
  odd.eventType = 7;
  odd.eventData = 8;
  odd.context = 9;
  requests.Push(odd);
  requests.Push(request(150, kRunning));
  requests.Push(request(platform::kControlStop, kRunning));
  service.Execute({}, requests, sink);
  // The logged numbers are the request's own fields as set above: the pause command's value,
  // kRunning's state and accept mask, then 7, 8 and 9. The status fields not set here print as 0.
  EXPECT_THAT(Log(), ::testing::HasSubstr(
                         ": Unexpected control request: {Cmd:2 EventType:7 EventData:8 CurrentStatus:{State:4 "
                         "Accepts:5 CheckPoint:0 WaitHint:0 ProcessId:0 Win32ExitCode:0 ServiceSpecificExitCode:0} "
                         "Context:9}\n"));
  // For the unknown code only the prefix is checked.
  EXPECT_THAT(Log(), ::testing::HasSubstr(": Unexpected control request: {Cmd:150 "));
  EXPECT_EQ(sink.reports(), (std::vector<StatusReport>{kStartPending, kRunning, kStopPending}));
}

TEST_F(AgentServiceTest, TheRunLoopStartsBetweenStartPendingAndRunning) {
  auto stopCh = std::make_shared<StopSignal>();
  platform::ChangeRequests requests;
  RecordingSink sink;
  std::vector<StatusReport> seenByRun;
  std::promise<void> ran;
  // The loop copies the sink's reports as its first step. The control thread sends the stop only
  // after `ran` is set, so Execute cannot end before the copy is taken.
  agentService service(
      stopCh,
      [&](StopSignal& stop) {
        seenByRun = sink.reports();
        ran.set_value();
        stop.Wait();
        return RunOutcome::Stopped;
      },
      std::chrono::seconds(20));
  std::thread control([&] {
    ran.get_future().wait();
    requests.Push(request(platform::kControlStop));
  });
  service.Execute({}, requests, sink);
  // Joined before the checks, so seenByRun is written and no thread still uses `requests`.
  control.join();
  ASSERT_FALSE(seenByRun.empty());
  EXPECT_EQ(seenByRun.front(), kStartPending);
}

// Close() with nothing pushed ends the request source at once. The run loop is still stopped and
// awaited, but no StopPending is reported, and the exit code stays 0.
TEST_F(AgentServiceTest, WhenTheManagerGoesAwayTheRunLoopIsStoppedToo) {
  auto stopCh = std::make_shared<StopSignal>();
  ScriptedRun run;
  agentService service(stopCh, run.loop(), std::chrono::seconds(20));
  platform::ChangeRequests requests;
  RecordingSink sink;
  requests.Close();
  const auto exit = service.Execute({}, requests, sink);
  EXPECT_EQ(exit.exitCode, 0u);
  EXPECT_TRUE(run.returned);
  EXPECT_EQ(sink.reports(), (std::vector<StatusReport>{kStartPending, kRunning}));
}

// The loop returns at once with RestartRequested. Execute ends on that alone, with no request,
// reports StopPending, and returns the non-service-specific exit code 1.
TEST_F(AgentServiceTest, ARunLoopAskingForARestartEndsTheServiceWithExitCodeOne) {
  auto stopCh = std::make_shared<StopSignal>();
  agentService service(
      stopCh, [](StopSignal&) { return RunOutcome::RestartRequested; }, std::chrono::seconds(20));
  platform::ChangeRequests requests;  // the manager sends nothing
  RecordingSink sink;
  const auto exit = service.Execute({}, requests, sink);
  EXPECT_FALSE(exit.serviceSpecific);
  EXPECT_EQ(exit.exitCode, 1u);
  EXPECT_TRUE(service.RestartRequested());
  EXPECT_EQ(sink.reports(), (std::vector<StatusReport>{kStartPending, kRunning, kStopPending}));
}

// The loop returns Stopped without the signal, yet the service stays Running. The manager thread
// waits for the return first, so both requests are handled after it. The interrogate adds two
// kRunning reports and the stop adds StopPending.
TEST_F(AgentServiceTest, ARunLoopStoppedByAnotherPartyLeavesTheServiceServing) {
  auto stopCh = std::make_shared<StopSignal>();
  std::promise<void> returned;
  agentService service(
      stopCh,
      [&](StopSignal&) {
        returned.set_value();
        return RunOutcome::Stopped;
      },
      std::chrono::seconds(20));
  platform::ChangeRequests requests;
  RecordingSink sink;
  std::thread manager([&] {
    returned.get_future().wait();
    requests.Push(request(platform::kControlInterrogate, kRunning));
    requests.Push(request(platform::kControlStop, kRunning));
  });
  const auto exit = service.Execute({}, requests, sink);
  manager.join();
  EXPECT_EQ(exit.exitCode, 0u);
  EXPECT_FALSE(service.RestartRequested());
  EXPECT_EQ(sink.reports(),
            (std::vector<StatusReport>{kStartPending, kRunning, kRunning, kRunning, kStopPending}));
}

// The loop blocks on `release` after the stop, so Execute gives up after its 200 ms wait, logs the
// warning and leaves the loop unfinished. `release` is a shared_ptr captured by value, so the
// stranded thread can still use it after the test returns.
TEST_F(AgentServiceTest, AShutdownThatOverrunsTheWaitIsLeftBehind) {
  auto stopCh = std::make_shared<StopSignal>();
  auto release = std::make_shared<StopSignal>();
  agentService service(
      stopCh,
      [release](StopSignal& stop) {
        stop.Wait();
        release->Wait();  // a shutdown that hangs
        return RunOutcome::Stopped;
      },
      milliseconds(200));
  platform::ChangeRequests requests;
  RecordingSink sink;
  requests.Push(request(platform::kControlStop));
  service.Execute({}, requests, sink);
  EXPECT_FALSE(service.RunLoopFinished());
  EXPECT_THAT(Log(), ::testing::HasSubstr("Warning: shutdown still running after"));
  // Lets the left-behind loop return so its thread ends.
  release->Raise();
}

}  // namespace
}  // namespace varlo
