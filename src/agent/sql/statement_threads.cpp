#include "agent/sql/statement_threads.hpp"

#include <algorithm>
#include <deque>
#include <thread>
#include <utility>

#include "config/log.hpp"

namespace varlo::agent {
namespace {

// How long an idle statement thread waits for work before it ends.
constexpr std::chrono::seconds kThreadIdleLinger{10};

struct Work {
  std::shared_ptr<StatementTask> task;
  std::function<void()> run;
};

struct LeftEntry {
  std::shared_ptr<StatementTask> task;
  ThreadLeftBehind facts;
};

struct Pool {
  std::mutex mu;
  std::condition_variable queued;
  std::deque<Work> queue;
  std::size_t idle = 0;
  std::size_t threads = 0;
  std::uint64_t named = 0;  // threads started so far, for their names
  std::vector<LeftEntry> left;
  std::condition_variable returned;  // a thread left behind came back
};

// Never destroyed: threads left behind may still use it as the process ends.
Pool& pool() {
  static Pool* p = new Pool();
  return *p;
}

// Marks the task done; a task whose caller had stopped waiting is taken
// off the list of threads left behind.
void finish(const std::shared_ptr<StatementTask>& task) {
  bool wasLeft = false;
  std::string name;
  std::size_t still = 0;
  {
    std::lock_guard lock(task->mu);
    wasLeft = task->leftBehind;
    name = task->thread;
    if (wasLeft) {
      auto& p = pool();
      std::lock_guard poolLock(p.mu);
      std::erase_if(p.left, [&](const LeftEntry& e) { return e.task == task; });
      still = p.left.size();
      p.returned.notify_all();
    }
    task->done = true;
    task->cv.notify_all();
  }
  if (wasLeft) {
    config::Log("Database thread", name, "left behind has returned from the driver;", still, "left behind now");
  }
}

void serve(std::string name) {
  auto& p = pool();
  std::unique_lock lock(p.mu);
  for (;;) {
    ++p.idle;
    const bool got = p.queued.wait_for(lock, kThreadIdleLinger, [&] { return !p.queue.empty(); });
    --p.idle;
    if (!got) {
      --p.threads;
      return;
    }
    Work work = std::move(p.queue.front());
    p.queue.pop_front();
    lock.unlock();
    bool callerGone = false;
    {
      std::lock_guard taskLock(work.task->mu);
      work.task->thread = name;
      callerGone = work.task->leftBehind;
    }
    // A caller that stopped waiting before its work began wants none of it.
    if (!callerGone) work.run();
    finish(work.task);
    work = {};
    lock.lock();
  }
}

}  // namespace

void PostStatementWork(std::shared_ptr<StatementTask> task, std::function<void()> work) {
  auto& p = pool();
  std::lock_guard lock(p.mu);
  p.queue.push_back(Work{std::move(task), std::move(work)});
  if (p.idle < p.queue.size()) {
    ++p.threads;
    std::thread(serve, "sql-" + std::to_string(++p.named)).detach();
  } else {
    p.queued.notify_one();
  }
}

void LeaveStatementThreadBehind(const std::shared_ptr<StatementTask>& task, const std::string& what) {
  task->leftBehind = true;
  task->Abandon();
  const std::string name = task->thread.empty() ? std::string("(not started)") : task->thread;
  auto& p = pool();
  std::size_t count = 0;
  {
    std::lock_guard lock(p.mu);
    p.left.push_back(LeftEntry{task, ThreadLeftBehind{name, what, std::chrono::steady_clock::now()}});
    count = p.left.size();
  }
  config::Log("Database thread", name, "left behind, still in the driver:", what + ";", count, "left behind now");
}

std::vector<ThreadLeftBehind> StatementThreadsLeftBehind() {
  auto& p = pool();
  std::lock_guard lock(p.mu);
  std::vector<ThreadLeftBehind> out;
  for (const auto& e : p.left) out.push_back(e.facts);
  return out;
}

bool WaitNoThreadLeftBehind(std::chrono::milliseconds bound) {
  auto& p = pool();
  std::unique_lock lock(p.mu);
  return p.returned.wait_for(lock, bound, [&] { return p.left.empty(); });
}

std::size_t StatementThreads() {
  auto& p = pool();
  std::lock_guard lock(p.mu);
  return p.threads;
}

}  // namespace varlo::agent
