#pragma once
// Threads for the RPC methods' handlers, apart from the messaging client's
// few shared delivery threads: a long handler (a large "sql.many") must not
// hold up the calls of other subscriptions, "ping" above all, that share its
// delivery thread. The pool grows by one thread whenever a call finds every
// thread busy and lets a thread go after it has been idle for a while, so an
// idle agent keeps none. Each subscription posts its calls to a CallQueue of
// its own, which runs them one at a time in their order: at most one thread
// per subscription, as when every subscription had a delivery thread.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace varlo::agent {

using Call = std::move_only_function<void()>;

class CallPool {
 public:
  explicit CallPool(std::chrono::milliseconds idleLimit = std::chrono::seconds(30));
  // Waits for every call posted so far and for the threads to end.
  ~CallPool();
  CallPool(const CallPool&) = delete;
  CallPool& operator=(const CallPool&) = delete;

  // Throws when the call can be run by no thread (none could be started).
  void Post(Call call);
  // Returns once no call is waiting or running.
  void WaitIdle();
  // As WaitIdle, for at most `limit`; false when calls were still running.
  bool WaitIdleFor(std::chrono::milliseconds limit);
  // Threads alive now (running a call or waiting for one).
  std::size_t Threads();

 private:
  void work();

  const std::chrono::milliseconds idleLimit_;
  std::mutex mu_;
  std::condition_variable wake_;   // a call was posted, or the pool ends
  std::condition_variable quiet_;  // a call ended, or a thread left
  std::deque<Call> waiting_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  std::size_t running_ = 0;
  bool ending_ = false;
};

// Runs the calls posted to it one at a time, in their order, on a pool.
class CallQueue : public std::enable_shared_from_this<CallQueue> {
 public:
  explicit CallQueue(CallPool& pool) : pool_(pool) {}
  // Throws, leaving the queue as it was, when the pool refuses the call.
  void Post(Call call);

 private:
  void drain();

  CallPool& pool_;
  std::mutex mu_;
  std::deque<Call> calls_;
  bool scheduled_ = false;
};

// The pool the endpoints' handlers run on; it lives as long as the process.
CallPool& HandlerPool();

}  // namespace varlo::agent
