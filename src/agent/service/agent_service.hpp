#pragma once
// The service's handler: reports the service's states to the service manager,
// runs the agent's run loop in a task of its own and turns a stop or shutdown
// request into the run loop's stop signal.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/run.hpp"
#include "base/stop_signal.hpp"
#include "platform/service_runtime.hpp"

namespace varlo::agent {

class agentService : public platform::ServiceHandler {
 public:
  using RunLoop = std::function<RunOutcome(StopSignal&)>;

  // How long Execute waits for the run loop to finish its shutdown after a
  // stop request, so that endpoints are announced offline before the
  // service reports itself stopped; well inside the time a service manager
  // allows for stopping.
  static constexpr std::chrono::seconds kShutdownWait{20};
  static constexpr std::chrono::milliseconds kInterrogateGap{100};

  explicit agentService(std::shared_ptr<StopSignal> stopCh);
  agentService(std::shared_ptr<StopSignal> stopCh, RunLoop runLoop, std::chrono::milliseconds shutdownWait,
               std::chrono::milliseconds interrogateGap = kInterrogateGap);
  ~agentService() override;
  agentService(const agentService&) = delete;
  agentService& operator=(const agentService&) = delete;

  // Start pending, the run loop, running; then control requests one at a
  // time until stop or shutdown. When the run loop returns by itself asking
  // for a restart, the service stops with exit code 1.
  platform::ServiceExit Execute(const std::vector<std::string>& args, platform::ChangeRequests& requests,
                                platform::StatusSink& status) override;

  // After Execute: the run loop returned asking for the process to restart.
  bool RestartRequested() const;
  // After Execute: the run loop has returned (false while it is still
  // shutting down past the wait).
  bool RunLoopFinished() const;

  std::shared_ptr<StopSignal> stopCh;

 private:
  struct RunTask;
  void startRunLoop();
  void awaitRunLoop();

  RunLoop runLoop_;
  std::chrono::milliseconds shutdownWait_;
  std::chrono::milliseconds interrogateGap_;
  std::shared_ptr<RunTask> task_;
  std::thread thread_;
};

// A control request in a plain field-by-field form, for the log.
std::string DescribeChangeRequest(const platform::ChangeRequest& request);

}  // namespace varlo::agent
