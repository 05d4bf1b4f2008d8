#pragma once
// The messaging server's configuration for the central side: an account per
// customer, one for the central server and one that gathers the requests.
//
// - Requests: each customer account exports "rpc.>" as a service to the
//   RPC account only; RPC imports it, once per customer, as
//   "<customer>.rpc.>" and exports "*.rpc.>" to the central account, which
//   imports it. The central server sends "<customer>.rpc.<party id>.<method>"
//   and that customer's agents receive "rpc.<party id>.<method>". Party ids
//   never appear here: adding or removing one needs no reload.
// - Events: the central account exports the services
//   "FROM.*.endpoint.online" (and "endpoint.offline", "events.update") and
//   "_DISCOVER.*.>" with the account token in position 2, so a customer
//   account can import only the subjects that carry its own account name; it
//   imports them to "endpoint.online" (...) and "_DISCOVER.>". An agent
//   publishes as it always has and the central server receives the event
//   under its customer's name, written by the server; a customer that
//   publishes another customer's subject reaches nobody.
// - "endpoint.discover" is a stream the central account exports to the
//   accounts of this configuration, every customer importing it.
// - Client certificates map to users by their subject (verify_and_map).
// - The central account's exports and imports never change, and the RPC
//   account's imports do not grow through the central account: a node
//   starts in time linear in the number of customers. The requests go
//   through RPC because a customer account's imports from the central
//   account are checked against every service import of the central account.
// - With two or more nodes, routes listen on port 6222 and need the route
//   user and password and a certificate from the route CA.
#include <string>
#include <string_view>

#include "state.hpp"

namespace varlo::central {

inline constexpr int kClientPort = 4222;
inline constexpr int kRoutePort = 6222;
inline constexpr std::string_view kRequestsAccount = "RPC";
// How long a customer account keeps the way back for a reply to the central
// server: the central server's request time-outs must not be longer. The
// agent ends its own statements at "sql_time_limit_seconds" (10 minutes by
// default), so a reply up to that limit, the time-limit error included, must
// still get back: 11 minutes leaves it a minute to arrive.
inline constexpr std::string_view kResponseThreshold = "11m";

// The configuration file of node `node` (1, 2, ...).
std::string NatsConfig(const State& state, std::size_t node);

// The files a node started from the nats folder keeps its process id and
// its log in.
std::string NodePidFile(std::size_t node);
std::string NodeLogFile(std::size_t node);

}  // namespace varlo::central
