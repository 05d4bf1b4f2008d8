#pragma once
// Pieces of the service operations that tests reach directly.
#include <chrono>
#include <string>

#include "base/result.hpp"
#include "platform/service_manager.hpp"

namespace varlo::agent {

// The recovery written by InstallService: restart after 5, 10 and 30 seconds,
// failure count reset after one day.
platform::FailureActions AgentRecoveryActions();

// The status word of a service state ("running", "stopped", ...; "unknown"
// for a value outside the seven states).
std::string ServiceStateWord(platform::ServiceState state);

inline constexpr std::chrono::seconds kStopDeadline{30};
inline constexpr std::chrono::milliseconds kStopPollInterval{500};

// StopService with its deadline and polling interval given.
[[nodiscard]] Status stopServiceWithin(const std::string& serviceName, std::chrono::milliseconds deadline,
                                       std::chrono::milliseconds pollInterval);

}  // namespace varlo::agent
