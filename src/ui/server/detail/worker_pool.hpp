#pragma once
// A fixed set of threads running queued jobs, with a bounded queue: a job
// offered to a full queue is refused rather than queued without end.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace varlo::ui::detail {

class WorkerPool {
 public:
  WorkerPool(int threads, std::size_t queueLimit);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False when the queue is full or the pool is shut down.
  bool TryPost(std::function<void()> job);
  // Drops queued jobs, waits for running ones and ends the threads.
  void Shutdown();

 private:
  void work();

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::size_t limit_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace varlo::ui::detail
