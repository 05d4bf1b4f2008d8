#pragma once
// What the messaging connection of an endpoint reports while it runs: lost,
// restored, failing reconnection attempts (a refused or expired certificate,
// an unreachable server), asynchronous errors and a close the client made by
// itself, each logged through Log; after a restored connection the endpoint
// announces itself again, after a close it connects anew.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

struct __natsConnection;
struct __natsOptions;

namespace varlo::agent {

struct ConnectionEvents {
  std::string partyID;
  // Called after the connection was restored, on a task of its own.
  std::function<void()> onReconnected;
  // Called, on a task of its own, when the messaging client closed the
  // connection by itself: the server sent an error the client does not
  // recover from ("maximum connections exceeded", an authorisation error
  // repeated). The connection is dead for good; a new one must be made.
  std::function<void()> onClosedByClient;
  // Asked before each reconnection attempt (on the client's task, so it must
  // be quick): true when the TLS identity files no longer hold what this
  // connection was made with. The client keeps the TLS context of its
  // options for every attempt, so new files need a new connection.
  std::function<bool()> identityChanged;
  // Called once, on a task of its own, when identityChanged said so: the
  // endpoint closes this connection and makes one with the new files.
  std::function<void()> onIdentityChanged;
  std::atomic<bool> identityChangeSeen{false};
  // Set before the endpoint closes its connection on purpose: the loss that
  // follows is not logged and the close is not taken for one of the client's.
  std::atomic<bool> closing{false};
};

// Installs the handlers on options that many connections share. The
// handlers find each connection's events by the connection; an event that
// comes before its connection's events are attached waits for them.
// Returns the messaging client's status (NATS_OK == 0).
int SetConnectionEvents(__natsOptions* opts);

// Hands `events` to the handlers of `nc`, a connection made with options
// from SetConnectionEvents. The handlers keep a share of `events` until the
// connection has closed; the endpoint keeps its own, so that it can still
// mark the record after the client has closed the connection by itself.
void AttachConnectionEvents(__natsConnection* nc, std::shared_ptr<ConnectionEvents> events);

// How often a failing reconnection is logged: the 1st, 2nd, 4th, 8th, ...
// attempt, then once every `kQuietAttempts` attempts.
inline constexpr int kQuietAttempts = 1800;
bool ShouldLogAttempt(int attempt);

}  // namespace varlo::agent
