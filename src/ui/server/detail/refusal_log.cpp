/*
 * Keeps one entry per recently refused account in a list ordered by latest refusal, with a hash
 * index into its nodes. Refused moves the account's entry to the front and decides under the lock
 * whether its line is due; lines are written after the lock is released. A full table reuses its
 * last node for the new account, and forgotten accounts and their held-back refusals are summed
 * into a line at most once an interval.
 */
#include "ui/server/detail/refusal_log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include "ui/server/detail/log.hpp"

namespace varlo::ui::detail {

RefusalLog::RefusalLog(ClockFn clock, RefusalLogOptions options)
    : clock_(clock ? std::move(clock) : ClockFn([] { return std::chrono::steady_clock::now(); })),
      options_(std::move(options)) {
  // Zero would leave replaceOldest taking the last node of an empty list.
  options_.accountsKept = std::max<std::size_t>(options_.accountsKept, 1);
  if (!options_.write) options_.write = [](std::string_view line) { logLine(line); };
  // Sized once, so that no refusal pays for growing the table.
  index_.reserve(options_.accountsKept);
}

std::size_t RefusalLog::Accounts() const {
  std::lock_guard lock(mu_);
  return index_.size();
}

bool RefusalLog::replaceOldest(const std::string& account, SteadyTime now) {
  const auto oldest = std::prev(order_.end());
  const bool pressed = now - oldest->seen < options_.interval;
  ++forgottenAccounts_;
  forgottenRefusals_ += oldest->unwritten;
  // The index entry is erased while its key still views the old account text; the node is then
  // moved, not reallocated, and indexed again under its new account.
  index_.erase(oldest->account);
  order_.splice(order_.begin(), order_, oldest);
  oldest->account = account;
  oldest->seen = now;
  oldest->written = now;
  oldest->unwritten = 0;
  index_.emplace(oldest->account, oldest);
  return pressed;
}

void RefusalLog::Refused(const std::string& account, const std::string& line) {
  const SteadyTime now = clock_();
  std::optional<std::string> own;
  std::optional<std::string> forgotten;
  {
    std::lock_guard lock(mu_);
    if (auto found = index_.find(account); found != index_.end()) {
      const auto entry = found->second;
      order_.splice(order_.begin(), order_, entry);
      entry->seen = now;
      // Within an interval of its last line the refusal is only counted: with a 60 s interval, a
      // line at 0 s, refusals at 10 s and 50 s counted, and one at 70 s writes its line with "(2
      // more refused since the last line)".
      if (now - entry->written < options_.interval) {
        ++entry->unwritten;
      } else {
        entry->written = now;
        const std::size_t unwritten = std::exchange(entry->unwritten, 0);
        own = unwritten == 0 ? line : fmt::format("{} ({} more refused since the last line)", line, unwritten);
      }
    } else if (index_.size() < options_.accountsKept) {
      order_.push_front(Entry{account, now, now, 0});
      index_.emplace(order_.front().account, order_.begin());
      own = line;
    } else if (replaceOldest(account, now)) {
      // Every kept account was refused within the interval: this one's
      // line is held back and its refusal counted like a later one.
      order_.front().unwritten = 1;
    } else {
      own = line;
    }
    if (forgottenAccounts_ > 0 && (!forgottenWritten_ || now - forgottenLine_ >= options_.interval)) {
      forgotten = fmt::format(
          "console refusal log: accounts forgotten since the last such line: {}, their refusals left unwritten: {} "
          "(the {} most recently refused are kept)",
          std::exchange(forgottenAccounts_, 0), std::exchange(forgottenRefusals_, 0), options_.accountsKept);
      forgottenWritten_ = true;
      forgottenLine_ = now;
    }
  }
  if (own) options_.write(*own);
  if (forgotten) options_.write(*forgotten);
}

}  // namespace varlo::ui::detail
