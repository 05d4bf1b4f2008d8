#pragma once
// The service side of the service manager: the test whether this process was
// started by it, and the dispatcher that runs a service handler, delivers the
// manager's control requests to it and passes its status reports on.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/service_manager.hpp"

namespace varlo::platform {

// One control request: the command, its event type and data, the status the
// handler reported last, and the context it was registered with.
struct ChangeRequest {
  std::uint32_t command = 0;
  std::uint32_t eventType = 0;
  std::uintptr_t eventData = 0;
  StatusReport currentStatus;
  std::uintptr_t context = 0;
};

// The source of control requests, in arrival order. The dispatcher pushes;
// the handler takes. Closed when the manager goes away.
class ChangeRequests {
 public:
  void Push(ChangeRequest request);
  // No request is accepted after this; waiting takers wake once the queue is
  // drained.
  void Close();
  // The next request; nothing once the queue is closed and drained.
  std::optional<ChangeRequest> Next();
  // As Next, but also returns nothing as soon as `stop` is requested.
  std::optional<ChangeRequest> Next(std::stop_token stop);

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<ChangeRequest> queue_;
  bool closed_ = false;
};

// Where a handler reports its status.
class StatusSink {
 public:
  virtual ~StatusSink() = default;
  virtual void Report(const StatusReport& status) = 0;
};

// How a handler ends: the exit code reported with the final stopped status;
// serviceSpecific marks it as the service's own code.
struct ServiceExit {
  bool serviceSpecific = false;
  std::uint32_t exitCode = 0;
};

class ServiceHandler {
 public:
  virtual ~ServiceHandler() = default;
  // Runs for the service's life. `args` are the start arguments, the
  // service's name first.
  virtual ServiceExit Execute(const std::vector<std::string>& args, ChangeRequests& requests,
                              StatusSink& status) = 0;
};

// True when the service manager started this process.
[[nodiscard]] Result<bool> IsServiceProcess();

// Runs `handler` as the service `name`: blocks for the service's life and,
// once the handler has returned, reports the service stopped with the
// handler's exit code and returns.
[[nodiscard]] Status RunServiceDispatcher(const std::string& name, ServiceHandler& handler);

}  // namespace varlo::platform
