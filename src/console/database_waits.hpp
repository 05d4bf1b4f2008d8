#pragma once
// The console's workers that wait on a database (the companies page, a
// diagnostics run) are few at a time: each such wait ends by the console's
// SQL time limit, and at most kMostDatabaseWaits of the workers are in one,
// so that the others keep serving every other page and the live channel
// while a database does not answer. A request beyond that is answered at
// once instead of waiting.
#include <cstddef>

namespace varlo::console {

inline constexpr std::size_t kMostDatabaseWaits = 2;

class DatabaseWait {
 public:
  DatabaseWait();
  ~DatabaseWait();
  DatabaseWait(const DatabaseWait&) = delete;
  DatabaseWait& operator=(const DatabaseWait&) = delete;
  // False when kMostDatabaseWaits workers wait already: the request is to be
  // answered without touching the database.
  bool granted() const { return granted_; }

 private:
  bool granted_ = false;
};

// What the page says to a request that found every database wait taken.
inline constexpr const char* kDatabaseStillWaiting =
    "The database did not answer in time: earlier requests are still waiting on it. Try again shortly.";

}  // namespace varlo::console
