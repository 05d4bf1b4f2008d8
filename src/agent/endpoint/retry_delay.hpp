#pragma once
// The waits between attempts to bring an instance online, at its start and
// after its messaging connection was closed for good: 5 s, doubling up to
// 5 minutes.
#include <algorithm>
#include <chrono>

namespace varlo::agent {

inline constexpr std::chrono::seconds kFirstRetryDelay{5};
inline constexpr std::chrono::seconds kLongestRetryDelay{300};

inline std::chrono::seconds nextRetryDelay(std::chrono::seconds delay) {
  return std::min(delay * 2, kLongestRetryDelay);
}

}  // namespace varlo::agent
