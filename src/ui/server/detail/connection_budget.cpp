/*
 * Counts open connections in a mutex-guarded table that every slot it hands out shares; a slot's
 * deleter gives its place back, so release needs no call on the budget and still works after the
 * budget is gone.
 */
#include "ui/server/detail/connection_budget.hpp"

namespace varlo::ui::detail {

ConnectionBudget::ConnectionBudget(std::size_t total) : limit_(total) {}

ConnectionBudget::Slot ConnectionBudget::Take(const std::string& key, std::size_t perKey) {
  std::lock_guard lock(counts_->mu);
  std::size_t& mine = counts_->perKey[key];
  if (counts_->total >= limit_ || mine >= perKey) {
    // operator[] has just inserted a zero for an unseen key, so erasing it keeps refused keys out
    // of the table.
    if (mine == 0) counts_->perKey.erase(key);
    return nullptr;
  }
  ++mine;
  ++counts_->total;
  // The counts outlive the budget if a connection does.
  auto counts = counts_;
  return Slot(static_cast<void*>(counts.get()), [counts, key](void*) {
    std::lock_guard lock(counts->mu);
    --counts->total;
    auto it = counts->perKey.find(key);
    if (it != counts->perKey.end() && --it->second == 0) counts->perKey.erase(it);
  });
}

std::size_t ConnectionBudget::Open() const {
  std::lock_guard lock(counts_->mu);
  return counts_->total;
}

}  // namespace varlo::ui::detail
