#include "agent/endpoint/call_pool.hpp"

#include <thread>

namespace varlo::agent {

CallPool::CallPool(std::chrono::milliseconds idleLimit) : idleLimit_(idleLimit) {}

CallPool::~CallPool() {
  std::unique_lock lock(mu_);
  ending_ = true;
  wake_.notify_all();
  quiet_.wait(lock, [this] { return threads_ == 0; });
}

void CallPool::Post(Call call) {
  std::lock_guard lock(mu_);
  waiting_.push_back(std::move(call));
  // A thread is started when the calls waiting outnumber the idle threads;
  // otherwise an idle one takes the call.
  if (waiting_.size() > idle_) {
    try {
      std::thread([this] { work(); }).detach();
      ++threads_;
    } catch (...) {
      // No thread to be had: the threads there are take the call in turn;
      // without any, the call is refused.
      if (threads_ > 0) return;
      waiting_.pop_back();
      throw;
    }
  } else {
    wake_.notify_one();
  }
}

void CallPool::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (!waiting_.empty()) {
      Call call = std::move(waiting_.front());
      waiting_.pop_front();
      ++running_;
      lock.unlock();
      call();
      call = nullptr;  // what the call holds is released before the pool is told
      lock.lock();
      --running_;
      quiet_.notify_all();
      continue;
    }
    if (ending_) break;
    ++idle_;
    const bool woken = wake_.wait_for(lock, idleLimit_, [this] { return !waiting_.empty() || ending_; });
    --idle_;
    if (!woken) break;  // idle for the whole limit
  }
  --threads_;
  quiet_.notify_all();
}

void CallPool::WaitIdle() {
  std::unique_lock lock(mu_);
  quiet_.wait(lock, [this] { return waiting_.empty() && running_ == 0; });
}

bool CallPool::WaitIdleFor(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return quiet_.wait_for(lock, limit, [this] { return waiting_.empty() && running_ == 0; });
}

std::size_t CallPool::Threads() {
  std::lock_guard lock(mu_);
  return threads_;
}

void CallQueue::Post(Call call) {
  std::lock_guard lock(mu_);
  calls_.push_back(std::move(call));
  if (scheduled_) return;
  try {
    pool_.Post([self = shared_from_this()] { self->drain(); });
  } catch (...) {
    calls_.pop_back();
    throw;
  }
  scheduled_ = true;
}

void CallQueue::drain() {
  for (;;) {
    Call call;
    {
      std::lock_guard lock(mu_);
      if (calls_.empty()) {
        scheduled_ = false;
        return;
      }
      call = std::move(calls_.front());
      calls_.pop_front();
    }
    call();
  }
}

CallPool& HandlerPool() {
  // Never destroyed: handlers may still run while the process ends.
  static auto* pool = new CallPool();
  return *pool;
}

}  // namespace varlo::agent
