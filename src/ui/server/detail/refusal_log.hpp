#pragma once
// Lines about refused connections, at most one per peer account per
// interval: a local user who is refused again and again (or who opens
// connections by the thousand) cannot fill the log the service manager
// keeps of the process's output. The next line after a quiet interval says
// how many refusals of that account went unwritten since the last one.
//
// The table of accounts is bounded: beyond `accountsKept` accounts the one
// refused least recently is forgotten, and forgotten accounts are counted
// in one line (at most one an interval) with the refusals that went
// unwritten with them. While every kept account was refused within the
// interval, a newly refused account is only counted: a flood of accounts
// then writes that one line rather than one line each. Each refusal costs
// one hash look-up and a move in a list, however many accounts are kept.
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ui/server/app.hpp"

namespace varlo::ui::detail {

struct RefusalLogOptions {
  std::chrono::seconds interval = std::chrono::minutes(1);
  std::size_t accountsKept = 4096;  // at least one
  // Where the lines go; the toolkit's log when empty.
  std::function<void(std::string_view)> write;
};

class RefusalLog {
 public:
  explicit RefusalLog(ClockFn clock, RefusalLogOptions options = {});
  RefusalLog(const RefusalLog&) = delete;
  RefusalLog& operator=(const RefusalLog&) = delete;

  // Writes `line` unless a line of `account` was written less than an
  // interval ago; then only counts it.
  void Refused(const std::string& account, const std::string& line);

  // How many accounts the table holds now (never more than accountsKept).
  std::size_t Accounts() const;

 private:
  struct Entry {
    std::string account;
    SteadyTime seen;     // the latest refusal
    SteadyTime written;  // the latest line (or when a line was held back)
    std::size_t unwritten = 0;
  };
  using Order = std::list<Entry>;  // most recently refused first

  // Forgets the least recently refused account and reuses its node for
  // `account`, now the most recent. Returns whether the forgotten one was
  // refused within the interval (the table is under pressure).
  bool replaceOldest(const std::string& account, SteadyTime now);

  ClockFn clock_;
  RefusalLogOptions options_;
  mutable std::mutex mu_;
  Order order_;
  std::unordered_map<std::string_view, Order::iterator> index_;  // keys point into order_'s nodes
  std::size_t forgottenAccounts_ = 0;
  std::size_t forgottenRefusals_ = 0;
  bool forgottenWritten_ = false;
  SteadyTime forgottenLine_{};
};

}  // namespace varlo::ui::detail
