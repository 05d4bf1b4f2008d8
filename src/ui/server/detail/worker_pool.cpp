/*
 * Runs jobs on a fixed set of threads that wait on one condition variable for a shared, bounded
 * queue. TryPost adds a job under the mutex and wakes one thread; Shutdown sets the stop flag,
 * empties the queue and joins every thread.
 */
#include "ui/server/detail/worker_pool.hpp"

#include "ui/server/detail/log.hpp"

namespace varlo::ui::detail {

WorkerPool::WorkerPool(int threads, std::size_t queueLimit) : limit_(queueLimit) {
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() { Shutdown(); }

bool WorkerPool::TryPost(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    if (stopping_ || jobs_.size() >= limit_) return false;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

void WorkerPool::Shutdown() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mu_);
    // Once the threads are joined, a second call returns at once.
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
    // Queued jobs are moved out and destroyed when this function returns, after the joins and
    // outside the lock.
    dropped.swap(jobs_);
  }
  wake_.notify_all();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

void WorkerPool::work() {
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock lock(mu_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // A throwing job is logged, and the thread goes on to the next one.
    try {
      job();
    } catch (const std::exception& e) {
      logLine(std::string("worker job failed: ") + e.what());
    } catch (...) {
      logLine("worker job failed");
    }
  }
}

}  // namespace varlo::ui::detail
