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
  // Windows: the process that owns the peer's socket.
  std::uint32_t pid = 0;
  // Windows: what the console's rules read of that process's token besides
  // its user and groups (peer_token_rules.hpp). The integrity level is the
  // mandatory label's RID (0x1000 low, 0x2000 medium, 0x3000 high, 0x4000
  // system; 0 for untrusted or unreadable); a restricted token holds
  // restricting SIDs; session 0 is where services run.
  std::uint32_t integrity = 0;
  bool restricted = false;
  std::uint32_t session = 0;
};

// The user owning the other end of the connection that this server sees
// with the local end `local` and the remote end `remote`. Both ends must be
// on this machine (loopback). On Windows the owner is the process the TCP
// table names; a process created after the connection was made is refused
// (its process id was reused after the connection's owner ended).
[[nodiscard]] Result<PeerUser> LoopbackPeerUser(const SocketEndpoint& local, const SocketEndpoint& remote);

// The key that groups the connections of one local user (for per-user
// bounds): the uid on POSIX, the user's SID on Windows.
std::string PeerKey(const PeerUser& user);

// True for the machine's administrators: on Linux root, the server
// process's own user and members of "sudo", "wheel" or `extraGroup`; on
// Windows members of BUILTIN\Administrators, the server's own user and
// members of `extraGroup` (a service account only through
// `DecideConsoleAccess`, for this process itself). An empty `extraGroup` names no group.
bool IsConsoleAdministrator(const PeerUser& user, std::string_view extraGroup);

// What a peer may do with the console, and for the log why not more.
enum class ConsoleAccess { none, healthOnly, administrator };
struct ConsoleAccessDecision {
  ConsoleAccess access = ConsoleAccess::none;
  std::string why;  // empty for an administrator
};
// The administrators (`IsConsoleAdministrator`) may use the console. On
// Windows (the rules in peer_token_rules.hpp) a process of a service other
// than this one gets the health probe only, whatever its groups: services
// fetch addresses on behalf of ordinary users (a background download job of
// any user is run by a LocalSystem service), so such a process's account
// says nothing about who asked; so does an administrator's process below
// medium integrity or with a restricted token (a sandboxed program).
// Everyone else: none.
ConsoleAccessDecision DecideConsoleAccess(const PeerUser& user, std::string_view extraGroup);

}  // namespace varlo::platform
