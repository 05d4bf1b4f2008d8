#pragma once
// Lines about refused connections, at most one per peer account per
// interval: a local user who is refused again and again (or who opens
// connections by the thousand) cannot fill the log the service manager
// keeps of the process's output. The next line after a quiet interval says
// how many refusals of that account went unwritten since the last one.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

#include "ui/server/app.hpp"

namespace varlo::ui::detail {

class RefusalLog {
 public:
  explicit RefusalLog(ClockFn clock, std::chrono::seconds interval = std::chrono::minutes(1));

  // Writes `line` (through the toolkit's log) unless a line of `account`
  // was written less than an interval ago; then only counts it.
  void Refused(const std::string& account, const std::string& line);

 private:
  struct Entry {
    SteadyTime last;
    std::size_t unwritten = 0;
  };
  // Accounts with no refusal for an interval are forgotten once the table
  // holds this many (their uncounted refusals with them).
  static constexpr std::size_t kAccountsKept = 4096;

  ClockFn clock_;
  std::chrono::seconds interval_;
  std::mutex mu_;
  std::unordered_map<std::string, Entry> accounts_;
};

}  // namespace varlo::ui::detail
