#pragma once
// A task that runs one step at a fixed interval until it is destroyed.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "ui/server/app.hpp"

namespace varlo::ui {

struct App::Sweeper {
  Sweeper(std::chrono::milliseconds interval, std::function<void()> step)
      : thread([interval, step = std::move(step), this](std::stop_token stop) {
          std::unique_lock lock(mu);
          while (!stop.stop_requested()) {
            if (wake.wait_for(lock, stop, interval, [] { return false; })) break;
            if (stop.stop_requested()) break;
            lock.unlock();
            step();
            lock.lock();
          }
        }) {}

  std::mutex mu;
  std::condition_variable_any wake;
  std::jthread thread;  // last: stopped and joined before the members above go
};

}  // namespace varlo::ui
