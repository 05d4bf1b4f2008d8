/*
 * Works out the step after one more failure: the updated count of failures in a row and the
 * restart delay that count selects.
 */
#include "platform/posix/recovery.hpp"

#include <algorithm>

namespace varlo::platform::standin {

RecoveryStep NextRecoveryStep(const FailureActions& actions, const FailureHistory& history, std::int64_t nowUnix) {
  RecoveryStep step;
  step.history = history;
  if (step.history.count > 0 && nowUnix - history.lastFailureUnix >= actions.resetPeriod.count()) {
    step.history.count = 0;
  }
  ++step.history.count;
  step.history.lastFailureUnix = nowUnix;
  if (!actions.restartDelays.empty()) {
    // With delays {1s, 5s}, the first failure takes index 0, and the second and every later one
    // take index 1 until the count is reset.
    const std::size_t index = std::min<std::size_t>(step.history.count, actions.restartDelays.size()) - 1;
    step.restartDelay = actions.restartDelays[index];
  }
  return step;
}

}  // namespace varlo::platform::standin
