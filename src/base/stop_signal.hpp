#pragma once
// A one-shot signal without data: raised once by closing, waited on by any
// number of tasks. Raising it again is harmless.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace varlo {

class StopSignal {
 public:
  // Notifies while holding the lock: a waiter that sees the signal raised
  // may destroy it at once, and must not find Raise still using it.
  void Raise() {
    std::lock_guard lock(mu_);
    raised_ = true;
    cv_.notify_all();
  }
  bool Raised() const {
    std::lock_guard lock(mu_);
    return raised_;
  }
  void Wait() const {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return raised_; });
  }
  // Waits at most `timeout`; true when the signal was raised.
  template <class Rep, class Period>
  bool WaitFor(std::chrono::duration<Rep, Period> timeout) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return raised_; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool raised_ = false;
};

}  // namespace varlo
