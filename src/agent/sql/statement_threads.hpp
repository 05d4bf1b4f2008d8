#pragma once
// The threads that make the driver calls of statements, apart from the
// threads that wait for their results: a caller can then be answered at its
// bound even when a driver call never returns (a server that swallowed the
// cancel, a half-open link). One pool for the whole process: a thread is
// started when no idle one is free and ends after lying idle a while.
//
// A thread whose caller stopped waiting is left behind: it is counted and
// named, in the log and in what StatementThreadsLeftBehind reports, until
// its driver call returns at last (the driver's own time-outs are the
// backstop), and it is never joined.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace varlo::agent {

// What a caller and the thread doing its work share. The caller waits on
// `mu`/`cv` for `done`; results are handed over through Deliver, which the
// caller closes when it stops waiting, so that nothing reaches the caller's
// state afterwards.
class StatementTask {
 public:
  // Runs `deliver` unless the caller stopped waiting; false then.
  template <class F>
  bool Deliver(F&& deliver) {
    std::lock_guard lock(gate_);
    if (abandoned_) return false;
    deliver();
    return true;
  }
  // Called by the caller that stops waiting: no Deliver runs afterwards.
  void Abandon() {
    std::lock_guard lock(gate_);
    abandoned_ = true;
  }
  bool Abandoned() {
    std::lock_guard lock(gate_);
    return abandoned_;
  }

  std::mutex mu;
  std::condition_variable cv;
  bool done = false;     // under mu: the work has ended
  bool stopped = false;  // under mu: its statements were cancelled by a stop
  bool leftBehind = false;  // under mu: the caller stopped waiting before it was done
  std::string thread;    // under mu: the name of the thread doing the work

 private:
  std::mutex gate_;
  bool abandoned_ = false;
};

// Runs `work` on a statement thread; returns at once. The work's task is
// marked done (and its caller woken) when it returns.
void PostStatementWork(std::shared_ptr<StatementTask> task, std::function<void()> work);

// A caller stops waiting for `task` (with task.mu held, and the task not
// done): its thread is left behind, logged as running `what`, until the work
// returns.
void LeaveStatementThreadBehind(const std::shared_ptr<StatementTask>& task, const std::string& what);

struct ThreadLeftBehind {
  std::string thread;  // "sql-7"
  std::string what;    // what it was doing
  std::chrono::steady_clock::time_point since;
};
// The threads left behind whose driver call has not returned yet.
std::vector<ThreadLeftBehind> StatementThreadsLeftBehind();
// Waits until no thread is left behind; false when `bound` passed first.
bool WaitNoThreadLeftBehind(std::chrono::milliseconds bound);
// Statement threads alive now, busy or idle (for tests of thread counts).
std::size_t StatementThreads();

}  // namespace varlo::agent
