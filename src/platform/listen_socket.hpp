#pragma once
// Listening sockets that no other local account can share, and who holds a
// local address that could not be bound.
#include <cstdint>
#include <string>

#include "base/result.hpp"
#include "platform/local_peer.hpp"

namespace varlo::platform {

// Sets the options of a listening socket before it is bound. Windows:
// SO_EXCLUSIVEADDRUSE, so that no other account can bind the same address
// and port beside it (SO_REUSEADDR there would allow exactly that). POSIX:
// SO_REUSEADDR, which only lets a restarted server bind over connections of
// its predecessor that are still closing; Linux never lets another socket
// listen on the same address through it.
[[nodiscard]] Status PrepareListenSocket(std::intptr_t socket);

// Who holds the listening socket on `end` (or on the wildcard address of its
// port): "process 4242 (python3) of user mallory", "a process of user
// mallory", or empty when the system does not tell.
std::string ListenerHolder(const SocketEndpoint& end);

}  // namespace varlo::platform
