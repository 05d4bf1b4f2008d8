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
    // The shared delivery threads of every endpoint's subscriptions. They
    // answer "ping" and hand every other call to the handler pool at once, so
    // a few serve any number of instances.
    nats_SetMessageDeliveryPoolSize(kDeliveryThreads);
  });
}

std::unexpected<Error> NatsFailure(int status) {
  const char* detail = nats_GetLastError(nullptr);
  return Fail(detail && *detail ? detail : natsStatus_GetText(static_cast<natsStatus>(status)));
}

std::string ConnectedServer(natsConnection* nc) {
  char url[256] = "";
  if (natsConnection_GetConnectedUrl(nc, url, sizeof url) == NATS_OK && url[0] != '\0') return url;
  return "an unknown server";
}

}  // namespace varlo::agent
