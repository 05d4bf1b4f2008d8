/*
 * Runs the agent's run loop on a thread of its own and drives the service manager's view of it.
 * Execute reports start pending, starts the loop, reports running, then takes control requests one
 * at a time. The handler and the loop's thread share a RunTask through a shared pointer: the
 * thread stores the loop's outcome and raises `finished`, and `ended` wakes Execute's wait when
 * the loop returns by itself. A stop or shutdown raises the shared stop signal and waits at most
 * `shutdownWait_` for the loop before Execute returns.
 */
#include "agent/service/agent_service.hpp"

#include <atomic>
#include <stop_token>

#include "config/log.hpp"

namespace varlo::agent {

using config::Log;
using platform::ServiceState;

// Held by shared pointer by both the handler and the thread, so a detached thread still has valid
// state after the handler is gone.
struct agentService::RunTask {
  StopSignal finished;          // raised when Run has returned
  // Its token is handed to `requests.Next`, so a run loop that returns without a stop request ends
  // Execute's wait at once.
  std::stop_source ended;       // requested at the same moment; wakes Execute
  std::atomic<RunOutcome> outcome{RunOutcome::Stopped};
};

namespace {

platform::StatusReport report(ServiceState state, std::uint32_t accepts) {
  platform::StatusReport status;
  status.state = state;
  status.accepts = accepts;
  return status;
}

std::string describeStatus(const platform::StatusReport& s) {
  return "{State:" + std::to_string(static_cast<std::uint32_t>(s.state)) + " Accepts:" + std::to_string(s.accepts) +
         " CheckPoint:" + std::to_string(s.checkPoint) + " WaitHint:" + std::to_string(s.waitHint) +
         " ProcessId:" + std::to_string(s.processId) + " Win32ExitCode:" + std::to_string(s.win32ExitCode) +
         " ServiceSpecificExitCode:" + std::to_string(s.serviceSpecificExitCode) + "}";
}

}  // namespace

std::string DescribeChangeRequest(const platform::ChangeRequest& r) {
  return "{Cmd:" + std::to_string(r.command) + " EventType:" + std::to_string(r.eventType) +
         " EventData:" + std::to_string(r.eventData) + " CurrentStatus:" + describeStatus(r.currentStatus) +
         " Context:" + std::to_string(r.context) + "}";
}

agentService::agentService(std::shared_ptr<StopSignal> stopCh)
    : agentService(std::move(stopCh), Run, kShutdownWait, kInterrogateGap) {}

agentService::agentService(std::shared_ptr<StopSignal> stopCh, RunLoop runLoop,
                           std::chrono::milliseconds shutdownWait, std::chrono::milliseconds interrogateGap)
    : stopCh(std::move(stopCh)),
      runLoop_(std::move(runLoop)),
      shutdownWait_(shutdownWait),
      interrogateGap_(interrogateGap) {}

agentService::~agentService() {
  if (!thread_.joinable()) return;
  // A loop still shutting down past the wait is detached rather than joined, so that destruction
  // does not block on it.
  if (task_->finished.Raised()) {
    thread_.join();
  } else {
    thread_.detach();  // it holds what it uses
  }
}

void agentService::startRunLoop() {
  task_ = std::make_shared<RunTask>();
  // The lambda captures copies of the task, stop signal and run loop, never `this`, so it stays
  // valid after the handler is destroyed.
  thread_ = std::thread([task = task_, stop = stopCh, run = runLoop_] {
    // The outcome is written before `finished` is raised, so anyone who sees `finished` reads the
    // final outcome.
    task->outcome = run(*stop);
    task->finished.Raise();
    task->ended.request_stop();
  });
}

void agentService::awaitRunLoop() {
  // On timeout the thread stays joinable and the destructor detaches it.
  if (task_->finished.WaitFor(shutdownWait_)) {
    thread_.join();
    return;
  }
  Log("Warning: shutdown still running after",
      std::chrono::duration_cast<std::chrono::seconds>(shutdownWait_).count(), "seconds; stopping anyway");
}

platform::ServiceExit agentService::Execute(const std::vector<std::string>& /*args*/,
                                            platform::ChangeRequests& requests, platform::StatusSink& status) {
  status.Report(report(ServiceState::StartPending, 0));
  startRunLoop();
  status.Report(report(ServiceState::Running, platform::kAcceptStop | platform::kAcceptShutdown));

  bool watchRunLoop = true;
  while (true) {
    // Once the loop has finished, `ended` stays requested, so waiting on its token again would
    // return at once every time; later waits use the plain form.
    auto request = watchRunLoop ? requests.Next(task_->ended.get_token()) : requests.Next();
    if (!request) {
      // An empty request with the loop finished means the token fired; otherwise it means the
      // service manager closed the request stream.
      if (watchRunLoop && task_->finished.Raised()) {
        if (task_->outcome == RunOutcome::RestartRequested) {
          status.Report(report(ServiceState::StopPending, 0));
          awaitRunLoop();
          return {false, 1};
        }
        // Stopped by another party: the service stays up and keeps serving
        // the service manager until it is stopped.
        watchRunLoop = false;
        continue;
      }
      // The service manager went away.
      stopCh->Raise();
      awaitRunLoop();
      return {false, 0};
    }
    switch (request->command) {
      case platform::kControlStop:
      case platform::kControlShutdown:
        Log("Service stop requested");
        stopCh->Raise();
        status.Report(report(ServiceState::StopPending, 0));
        awaitRunLoop();
        return {false, 0};
      case platform::kControlInterrogate:
        status.Report(request->currentStatus);
        std::this_thread::sleep_for(interrogateGap_);
        status.Report(request->currentStatus);
        break;
      default:
        Log("Unexpected control request:", DescribeChangeRequest(*request));
    }
  }
}

// False before Execute has started the loop, since `task_` is still null.
bool agentService::RestartRequested() const {
  return task_ && task_->finished.Raised() && task_->outcome == RunOutcome::RestartRequested;
}

// True when no loop was ever started.
bool agentService::RunLoopFinished() const { return !task_ || task_->finished.Raised(); }

}  // namespace varlo::agent
