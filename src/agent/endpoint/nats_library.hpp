#pragma once
// The messaging client library's process-wide set-up, done once, and how its
// failures read as errors.
#include <string>

#include "base/result.hpp"

struct __natsConnection;

namespace varlo::agent {

void EnsureNatsLibrary();

// The client's own detail of its last failure, or the status's text.
std::unexpected<Error> NatsFailure(int status);

// The URL of the server `nc` is connected to; "an unknown server" when the
// client cannot tell.
std::string ConnectedServer(__natsConnection* nc);

}  // namespace varlo::agent
