/*
 * A closable queue of change requests, guarded by mu_. Push appends and wakes waiters, Close
 * refuses further pushes, and Next blocks until a request arrives, the queue closes or stop is
 * requested.
 */
#include "platform/service_runtime.hpp"

namespace varlo::platform {

void ChangeRequests::Push(ChangeRequest request) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    queue_.push_back(request);
  }
  cv_.notify_all();
}

void ChangeRequests::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

// A default stop_token never requests stop, so only a request or Close ends the wait.
std::optional<ChangeRequest> ChangeRequests::Next() { return Next(std::stop_token{}); }

std::optional<ChangeRequest> ChangeRequests::Next(std::stop_token stop) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, stop, [&] { return !queue_.empty() || closed_; });
  // Requests queued before Close are still handed out; nullopt comes only once the queue is empty.
  if (queue_.empty()) return std::nullopt;
  ChangeRequest request = queue_.front();
  queue_.pop_front();
  return request;
}

}  // namespace varlo::platform
