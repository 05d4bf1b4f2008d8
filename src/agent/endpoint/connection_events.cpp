#include "agent/endpoint/connection_events.hpp"

#include <nats/nats.h>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "agent/instance_status.hpp"
#include "config/log.hpp"

namespace varlo::agent {
namespace {

using config::Log;

// Which events belong to which connection. The handlers run under the lock,
// so that an event and the connection's close never overlap.
struct Router {
  std::mutex mu;
  std::unordered_map<natsConnection*, std::shared_ptr<ConnectionEvents>> events;
  // Events that came before their connection's events were attached (the
  // moment between the connection's start and its attachment).
  std::unordered_map<natsConnection*, std::vector<std::function<void(ConnectionEvents&)>>> early;
};

Router& router() {
  static auto* r = new Router();  // handlers may run while the process ends
  return *r;
}

// Runs `handle` with the events of `nc`, or keeps it until they are attached.
void withEvents(natsConnection* nc, std::function<void(ConnectionEvents&)> handle) {
  auto& r = router();
  std::lock_guard lock(r.mu);
  if (auto it = r.events.find(nc); it != r.events.end()) {
    handle(*it->second);
  } else {
    r.early[nc].push_back(std::move(handle));
  }
}

// The wait between reconnection attempts.
constexpr int64_t kReconnectWaitMs = 2000;

// ": <reason>" from the connection's last error, or nothing when it has none.
std::string connectionError(natsConnection* nc) {
  const char* text = nullptr;
  const natsStatus s = natsConnection_GetLastError(nc, &text);
  if (text != nullptr && *text != '\0') return std::string(": ") + text;
  return s == NATS_OK ? std::string() : std::string(": ") + natsStatus_GetText(s);
}

// Before a reconnection attempt: new identity files beside the agent are
// taken by a new connection, which the endpoint makes in place of this one.
void checkIdentity(ConnectionEvents& events) {
  if (events.closing || events.identityChangeSeen || !events.identityChanged) return;
  if (!events.identityChanged()) return;
  events.identityChangeSeen = true;
  Log("TLS identity files changed; connecting " + events.partyID + " with them");
  if (events.onIdentityChanged) std::thread(events.onIdentityChanged).detach();
}

void onDisconnected(natsConnection* nc, void*) {
  std::string reason = connectionError(nc);
  withEvents(nc, [reason](ConnectionEvents& events) {
    if (events.closing) return;
    // The status first: who reads the log line finds it changed.
    NoteConnectionLost(events.partyID, "messaging connection lost" + reason);
    Log("Messaging connection lost for " + events.partyID + reason + "; reconnecting");
    // With several servers the first attempts come before the first wait.
    checkIdentity(events);
  });
}

void onReconnected(natsConnection* nc, void*) {
  // Which server took the connection: after a failover another node of
  // the cluster.
  char url[256] = "";
  std::string through;
  if (natsConnection_GetConnectedUrl(nc, url, sizeof url) == NATS_OK && url[0] != '\0') {
    through = std::string(" through ") + url;
  }
  withEvents(nc, [through](ConnectionEvents& events) {
    NoteOnline(events.partyID);
    Log("Messaging connection restored for " + events.partyID + through);
    // Announcing reads the databases: not on the client's event task.
    if (events.onReconnected) std::thread(events.onReconnected).detach();
  });
}

// The close of a connection: the endpoint's own (Close) or the client's. The
// client closes by itself on an error from the server it does not recover
// from; the connection then stays dead, so the endpoint is told to make a
// new one.
void closed(ConnectionEvents& events, const std::string& reason) {
  if (events.closing) return;
  NoteOffline(events.partyID, "messaging connection closed" + reason);
  Log("Messaging connection closed for " + events.partyID + reason + "; connecting anew");
  // Connecting anew takes its time: not on the client's event task.
  if (events.onClosedByClient) std::thread(events.onClosedByClient).detach();
}

void onClosed(natsConnection* nc, void*) {
  const std::string reason = connectionError(nc);
  auto& r = router();
  std::lock_guard lock(r.mu);
  if (auto it = r.events.find(nc); it != r.events.end()) {
    // The record stays alive as long as the endpoint holds its share.
    const std::shared_ptr<ConnectionEvents> events = std::move(it->second);
    r.events.erase(it);
    closed(*events, reason);
    return;
  }
  // Not attached: a connection that failed at its start (never handed to an
  // endpoint), or one that closed before its events were attached, which
  // the attachment finds closed.
  r.early.erase(nc);
}

void onError(natsConnection* nc, natsSubscription*, natsStatus err, void*) {
  std::string detail = natsStatus_GetText(err);
  const char* text = nullptr;
  if (natsConnection_GetLastError(nc, &text) != NATS_OK && text != nullptr && *text != '\0') detail += std::string(": ") + text;
  withEvents(nc, [detail](ConnectionEvents& events) { Log("Messaging error for", events.partyID, ":", detail); });
}

// Called after every failed round of reconnection; logs now and then why the
// attempts fail (refused, TLS handshake, certificate) and sets the wait.
int64_t reconnectDelay(natsConnection* nc, int attempts, void*) {
  // The attempts run on this task: the client keeps the reason of the last
  // failure here (a refused connection, a failed TLS handshake, a rejected
  // certificate).
  natsStatus status = NATS_OK;
  const char* text = nats_GetLastError(&status);
  std::string reason = text != nullptr && *text != '\0' ? std::string(": ") + text : connectionError(nc);
  const bool logged = ShouldLogAttempt(attempts);
  withEvents(nc, [attempts, reason, logged](ConnectionEvents& events) {
    const std::string what = std::to_string(attempts) + (attempts == 1 ? " attempt" : " attempts") + reason;
    NoteOffline(events.partyID, "messaging server still unreachable after " + what);
    if (logged) Log("Messaging server still unreachable for " + events.partyID + " after " + what);
    checkIdentity(events);
  });
  return kReconnectWaitMs;
}

}  // namespace

bool ShouldLogAttempt(int attempt) {
  if (attempt <= 0) return false;
  if (attempt % kQuietAttempts == 0) return true;
  return attempt < kQuietAttempts && (attempt & (attempt - 1)) == 0;
}

int SetConnectionEvents(natsOptions* opts) {
  natsStatus s = natsOptions_SetDisconnectedCB(opts, onDisconnected, nullptr);
  if (s == NATS_OK) s = natsOptions_SetReconnectedCB(opts, onReconnected, nullptr);
  if (s == NATS_OK) s = natsOptions_SetClosedCB(opts, onClosed, nullptr);
  if (s == NATS_OK) s = natsOptions_SetErrorHandler(opts, onError, nullptr);
  if (s == NATS_OK) s = natsOptions_SetCustomReconnectDelay(opts, reconnectDelay, nullptr);
  return s;
}

void AttachConnectionEvents(natsConnection* nc, std::shared_ptr<ConnectionEvents> events) {
  auto& r = router();
  std::lock_guard lock(r.mu);
  if (auto it = r.early.find(nc); it != r.early.end()) {
    for (auto& handle : it->second) handle(*events);
    r.early.erase(it);
  }
  if (natsConnection_IsClosed(nc)) {
    // Closed before the attachment: its close went unseen. No entry is
    // kept, as the connection's address may go to the next one made.
    closed(*events, connectionError(nc));
    return;
  }
  r.events[nc] = std::move(events);
}

}  // namespace varlo::agent
