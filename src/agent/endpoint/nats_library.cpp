#include "agent/endpoint/nats_library.hpp"

#include <nats/nats.h>

#include <mutex>

namespace varlo::agent {

void EnsureNatsLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { nats_Open(-1); });
}

}  // namespace varlo::agent
