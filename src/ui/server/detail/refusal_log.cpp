#include "ui/server/detail/refusal_log.hpp"

#include <fmt/format.h>

#include "ui/server/detail/log.hpp"

namespace varlo::ui::detail {

RefusalLog::RefusalLog(ClockFn clock, std::chrono::seconds interval)
    : clock_(clock ? std::move(clock) : ClockFn([] { return std::chrono::steady_clock::now(); })),
      interval_(interval) {}

void RefusalLog::Refused(const std::string& account, const std::string& line) {
  const SteadyTime now = clock_();
  std::size_t unwritten = 0;
  {
    std::lock_guard lock(mu_);
    if (accounts_.size() >= kAccountsKept && !accounts_.contains(account)) {
      std::erase_if(accounts_, [&](const auto& entry) { return now - entry.second.last >= interval_; });
    }
    auto [it, fresh] = accounts_.try_emplace(account, Entry{now, 0});
    if (!fresh) {
      if (now - it->second.last < interval_) {
        ++it->second.unwritten;
        return;
      }
      it->second.last = now;
      unwritten = std::exchange(it->second.unwritten, 0);
    }
  }
  logLine(unwritten == 0 ? line : fmt::format("{} ({} more refused since the last line)", line, unwritten));
}

}  // namespace varlo::ui::detail
