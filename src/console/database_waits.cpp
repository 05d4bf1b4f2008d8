/*
 * A mutex-guarded process-wide count caps database waits: construction takes a slot only below
 * kMostDatabaseWaits, and destruction returns only a slot it took.
 */
#include "console/database_waits.hpp"

#include <mutex>

namespace varlo::console {
namespace {

std::mutex waitsMu;
std::size_t waits = 0;

}  // namespace

DatabaseWait::DatabaseWait() {
  std::lock_guard lock(waitsMu);
  if (waits < kMostDatabaseWaits) {
    ++waits;
    granted_ = true;
  }
}

DatabaseWait::~DatabaseWait() {
  if (!granted_) return;
  std::lock_guard lock(waitsMu);
  --waits;
}

}  // namespace varlo::console
