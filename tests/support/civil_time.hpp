#pragma once
// Seconds since the epoch of a UTC civil time, computed by the C library, as
// an independent reference for the project's own calendar arithmetic.
#include <cstdint>
#include <ctime>

namespace varlo::testing {

inline std::int64_t UtcSeconds(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return static_cast<std::int64_t>(::timegm(&tm));
}

}  // namespace varlo::testing
