#pragma once
// What the messaging connection of an endpoint reports while it runs: lost,
// restored, failing reconnection attempts (a refused or expired certificate,
// an unreachable server) and asynchronous errors, each logged through Log;
// after a restored connection the endpoint announces itself again.
#include <atomic>
#include <functional>
#include <string>

struct __natsConnection;
struct __natsOptions;

namespace varlo::agent {

struct ConnectionEvents {
  std::string partyID;
  // Called after the connection was restored, on a task of its own.
  std::function<void()> onReconnected;
  // Set before the endpoint closes its connection on purpose: the loss that
  // follows is not logged.
  std::atomic<bool> closing{false};
};

// Installs the handlers on options that many connections share. The
// handlers find each connection's events by the connection; an event that
// comes before its connection's events are attached waits for them.
// Returns the messaging client's status (NATS_OK == 0).
int SetConnectionEvents(__natsOptions* opts);

// Hands `events` to the handlers of `nc`, a connection made with options
// from SetConnectionEvents. The handlers own `events` from here on and free
// it once the connection has closed.
void AttachConnectionEvents(__natsConnection* nc, ConnectionEvents* events);

// How often a failing reconnection is logged: the 1st, 2nd, 4th, 8th, ...
// attempt, then once every `kQuietAttempts` attempts.
inline constexpr int kQuietAttempts = 1800;
bool ShouldLogAttempt(int attempt);

}  // namespace varlo::agent
