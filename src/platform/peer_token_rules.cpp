/*
 * Turns what the Windows peer lookup read of a process and its token into a console decision,
 * using only string and number comparisons so the rules run on every system.
 * DecideWindowsConsoleAccess checks in a fixed order: known user, then RunsAsService, then
 * IsWindowsConsoleAdministrator, then integrity and restricted token. OwnerMismatch separately
 * compares two FILETIME values to judge whether a process could own a connection.
 */
#include "platform/peer_token_rules.hpp"

#include <algorithm>

namespace varlo::platform {
namespace {

constexpr std::string_view kLocalSystem = "S-1-5-18";
constexpr std::string_view kLocalService = "S-1-5-19";
constexpr std::string_view kNetworkService = "S-1-5-20";
constexpr std::string_view kAdministrators = "S-1-5-32-544";
constexpr std::string_view kInteractive = "S-1-5-4";

bool holdsGroup(const PeerUser& peer, std::string_view sid) {
  // An empty sid never matches, so an empty extraGroupSid names no group even if the peer's group
  // list held an empty string.
  return !sid.empty() && std::find(peer.groupSids.begin(), peer.groupSids.end(), sid) != peer.groupSids.end();
}

std::string processName(const PeerUser& peer) { return peer.name + ", process " + std::to_string(peer.pid); }

}  // namespace

bool IsServiceAccountSid(std::string_view sid) {
  return sid == kLocalSystem || sid == kLocalService || sid == kNetworkService;
}

bool RunsAsService(const PeerUser& peer) {
  // A session-0 process whose token lacks INTERACTIVE counts as a service even when its own SID is
  // an ordinary account's, as for a service under a custom account.
  return IsServiceAccountSid(peer.sid) || (peer.session == 0 && !holdsGroup(peer, kInteractive));
}

bool IsWindowsConsoleAdministrator(const PeerUser& peer, const ConsoleServerFacts& server) {
  if (peer.sid.empty()) return false;
  // The server's own user passes without the Administrators group; an empty server sid is skipped
  // so it cannot match an empty peer sid.
  if (!server.sid.empty() && peer.sid == server.sid) return true;
  return holdsGroup(peer, kAdministrators) || holdsGroup(peer, server.extraGroupSid);
}

ConsoleAccessDecision DecideWindowsConsoleAccess(const PeerUser& peer, const ConsoleServerFacts& server) {
  if (peer.sid.empty()) return {ConsoleAccess::none, "the peer's user is not known"};
  // The console's own process skips the service, integrity and restricted checks below, but still
  // has to pass the administrator test.
  const bool self = peer.pid == server.pid;
  // Before the groups: a LocalSystem token holds the Administrators group,
  // and so may a custom service account's.
  if (!self && RunsAsService(peer)) {
    return {ConsoleAccess::healthOnly,
            "a service's process (" + processName(peer) + ") may read the health probe only"};
  }
  if (!IsWindowsConsoleAdministrator(peer, server)) return {ConsoleAccess::none, "not an administrator of this machine"};
  // An unreadable label reads as integrity 0, which is below 0x2000, so such an administrator
  // process gets the health probe only.
  if (!self && peer.integrity < kMediumIntegrity) {
    return {ConsoleAccess::healthOnly, "a process below medium integrity (" + processName(peer) +
                                           ") may read the health probe only"};
  }
  if (!self && peer.restricted) {
    return {ConsoleAccess::healthOnly,
            "a process with a restricted token (" + processName(peer) + ") may read the health probe only"};
  }
  return {ConsoleAccess::administrator, {}};
}

std::string OwnerMismatch(std::uint64_t processCreated, std::uint64_t connectionCreated) {
  if (connectionCreated == 0) return "the connection's creation time is not known";
  // For example, a process created at 1000 with a connection made at 999 gets the reuse message,
  // while 998 against 999 returns an empty string and the owner is accepted.
  if (processCreated > connectionCreated) {
    return "the process was created after the connection (its process id was reused)";
  }
  if (processCreated == connectionCreated) {
    return "the process was created in the clock tick the connection was made in (its process id may have been "
           "reused)";
  }
  return {};
}

}  // namespace varlo::platform
