#pragma once
// The messaging server's configuration for the central side: one account per
// customer and one for the central server.
//
// - Each customer account exports "rpc.>" as a service to the central
//   account only; the central account imports, per party id,
//   "rpc.<party id>.*.*" (every method the agent serves has two tokens, such
//   as "sql.many") and "rpc.<endpoint hash>.ping" from the owning account.
//   So only the central identity reaches an agent, and only the owning
//   customer's agent answers for a party id.
// - The events "endpoint.online", "endpoint.offline" and "events.update" are
//   services the central account exports to every customer: the server stamps
//   each one with a "Nats-Request-Info" header naming the sending account.
// - "endpoint.discover" is a stream the central account exports to every
//   customer; the replies go to subjects under "_DISCOVER." that the customer
//   accounts import (as a service, stamped the same way) from the central
//   account.
// - Client certificates map to users by their subject (verify_and_map).
// - With two or more nodes, routes listen on port 6222 and need the route
//   user and password and a certificate from the route CA.
#include <string>
#include <string_view>

#include "state.hpp"

namespace varlo::central {

inline constexpr int kClientPort = 4222;
inline constexpr int kRoutePort = 6222;
// The discover replies' subjects begin with this prefix and a dot.
inline constexpr std::string_view kDiscoverPrefix = "_DISCOVER";
// How long a customer account keeps the way back for a reply to the central
// server: the central server's request time-outs must not be longer. The
// agent ends its own statements at "sql_time_limit_seconds" (10 minutes by
// default), so a reply up to that limit, the time-limit error included, must
// still get back: 11 minutes leaves it a minute to arrive.
inline constexpr std::string_view kResponseThreshold = "11m";

// The configuration file of node `node` (1, 2, ...).
std::string NatsConfig(const State& state, std::size_t node);

// The endpoint hash of each party id, as the configuration imports it.
std::string PingSubject(const State& state, const std::string& party);

}  // namespace varlo::central
