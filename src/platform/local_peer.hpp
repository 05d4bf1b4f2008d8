#pragma once
// The local user behind a loopback TCP connection, and whether that user
// administers this machine. Used by the local console, which only the
// machine's administrators may use.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace varlo::platform {

// One end of a TCP connection: address bytes (4 used for IPv4) and port.
struct SocketEndpoint {
  bool v6 = false;
  std::array<std::uint8_t, 16> address{};
  std::uint16_t port = 0;
};

struct PeerUser {
  std::string name;  // account name, for messages
  // POSIX: the owner of the peer's socket.
  std::uint32_t uid = 0;
  // Windows: the string SIDs of the peer process's user and of its token's
  // groups (enabled or deny-only), so that an administrator counts whether
  // or not the process runs elevated.
  std::string sid;
  std::vector<std::string> groupSids;
};

// The user owning the other end of the connection that this server sees
// with the local end `local` and the remote end `remote`. Both ends must be
// on this machine (loopback).
[[nodiscard]] Result<PeerUser> LoopbackPeerUser(const SocketEndpoint& local, const SocketEndpoint& remote);

// The key that groups the connections of one local user (for per-user
// bounds): the uid on POSIX, the user's SID on Windows.
std::string PeerKey(const PeerUser& user);

// True for the machine's administrators: on Linux root, the server
// process's own user and members of "sudo", "wheel" or `extraGroup`; on
// Windows members of BUILTIN\Administrators, LocalSystem, the server's own
// user and members of `extraGroup`. An empty `extraGroup` names no group.
bool IsConsoleAdministrator(const PeerUser& user, std::string_view extraGroup);

}  // namespace varlo::platform
