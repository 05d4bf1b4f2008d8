#include "agent/endpoint/connection_events.hpp"

#include <nats/nats.h>

#include <thread>

#include "config/log.hpp"

namespace varlo::agent {
namespace {

using config::Log;

// The wait between reconnection attempts.
constexpr int64_t kReconnectWaitMs = 2000;

// ": <reason>" from the connection's last error, or nothing when it has none.
std::string connectionError(natsConnection* nc) {
  const char* text = nullptr;
  const natsStatus s = natsConnection_GetLastError(nc, &text);
  if (text != nullptr && *text != '\0') return std::string(": ") + text;
  return s == NATS_OK ? std::string() : std::string(": ") + natsStatus_GetText(s);
}

void onDisconnected(natsConnection* nc, void* closure) {
  auto* events = static_cast<ConnectionEvents*>(closure);
  if (events->closing) return;
  Log("Messaging connection lost for " + events->partyID + connectionError(nc) + "; reconnecting");
}

void onReconnected(natsConnection* nc, void* closure) {
  auto* events = static_cast<ConnectionEvents*>(closure);
  // Which server took the connection: after a failover another node of
  // the cluster.
  char url[256] = "";
  std::string through;
  if (natsConnection_GetConnectedUrl(nc, url, sizeof url) == NATS_OK && url[0] != '\0') {
    through = std::string(" through ") + url;
  }
  Log("Messaging connection restored for " + events->partyID + through);
  // Announcing reads the databases: not on the client's event task.
  if (events->onReconnected) std::thread(events->onReconnected).detach();
}

void onClosed(natsConnection*, void* closure) { delete static_cast<ConnectionEvents*>(closure); }

void onError(natsConnection* nc, natsSubscription*, natsStatus err, void* closure) {
  auto* events = static_cast<ConnectionEvents*>(closure);
  std::string detail = natsStatus_GetText(err);
  const char* text = nullptr;
  if (natsConnection_GetLastError(nc, &text) != NATS_OK && text != nullptr && *text != '\0') detail += std::string(": ") + text;
  Log("Messaging error for", events->partyID, ":", detail);
}

// Called after every failed round of reconnection; logs now and then why the
// attempts fail (refused, TLS handshake, certificate) and sets the wait.
int64_t reconnectDelay(natsConnection* nc, int attempts, void* closure) {
  auto* events = static_cast<ConnectionEvents*>(closure);
  if (ShouldLogAttempt(attempts)) {
    // The attempts run on this task: the client keeps the reason of the
    // last failure here (a refused connection, a failed TLS handshake, a
    // rejected certificate).
    natsStatus status = NATS_OK;
    const char* text = nats_GetLastError(&status);
    std::string reason = text != nullptr && *text != '\0' ? std::string(": ") + text : connectionError(nc);
    Log("Messaging server still unreachable for " + events->partyID + " after " + std::to_string(attempts) +
        (attempts == 1 ? " attempt" : " attempts") + reason);
  }
  return kReconnectWaitMs;
}

}  // namespace

bool ShouldLogAttempt(int attempt) {
  if (attempt <= 0) return false;
  if (attempt % kQuietAttempts == 0) return true;
  return attempt < kQuietAttempts && (attempt & (attempt - 1)) == 0;
}

int SetConnectionEvents(natsOptions* opts, ConnectionEvents* events) {
  natsStatus s = natsOptions_SetDisconnectedCB(opts, onDisconnected, events);
  if (s == NATS_OK) s = natsOptions_SetReconnectedCB(opts, onReconnected, events);
  if (s == NATS_OK) s = natsOptions_SetClosedCB(opts, onClosed, events);
  if (s == NATS_OK) s = natsOptions_SetErrorHandler(opts, onError, events);
  if (s == NATS_OK) s = natsOptions_SetCustomReconnectDelay(opts, reconnectDelay, events);
  return s;
}

}  // namespace varlo::agent
