#include "agent/endpoint/nats_library.hpp"

#include <nats/nats.h>

#include <mutex>

namespace varlo::agent {

namespace {
constexpr int kDeliveryThreads = 4;
}  // namespace

void EnsureNatsLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    nats_Open(-1);
    // The shared delivery threads of every endpoint's subscriptions: a few,
    // so that one long handler (a large "sql.many") holds up only the
    // subscriptions that share its thread, not every instance.
    nats_SetMessageDeliveryPoolSize(kDeliveryThreads);
  });
}

}  // namespace varlo::agent
