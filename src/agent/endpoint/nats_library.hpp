#pragma once
// The messaging client library's process-wide set-up, done once, and how its
// failures read as errors.
#include "base/result.hpp"

namespace varlo::agent {

void EnsureNatsLibrary();

// The client's own detail of its last failure, or the status's text.
std::unexpected<Error> NatsFailure(int status);

}  // namespace varlo::agent
