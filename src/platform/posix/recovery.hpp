#pragma once
// Which recovery action follows a failure of a service process.
#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/service_manager.hpp"

namespace varlo::platform::standin {

struct FailureHistory {
  std::uint32_t count = 0;         // failures in a row
  std::int64_t lastFailureUnix = 0;
};

struct RecoveryStep {
  FailureHistory history;                            // including this failure
  std::optional<std::chrono::milliseconds> restartDelay;  // nothing: no restart
};

// A failure at `nowUnix`: the count starts again from zero when the reset
// period has passed since the last failure; the n-th failure takes the n-th
// restart delay, the last one repeating.
RecoveryStep NextRecoveryStep(const FailureActions& actions, const FailureHistory& history, std::int64_t nowUnix);

}  // namespace varlo::platform::standin
