#pragma once
// Who may use the console, decided from what the Windows peer lookup reads
// of the peer process and its token. Pure functions of those facts, built
// on every system so that their tables are checked in every build; the
// Win32 calls that gather the facts live in windows/local_peer.cpp.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/local_peer.hpp"

namespace varlo::platform {

// The mandatory label's RID of a process a person started normally.
inline constexpr std::uint32_t kMediumIntegrity = 0x2000;

// What the console's own process contributes to the decision.
struct ConsoleServerFacts {
  std::uint32_t pid = 0;      // this process, which may call its own console
  std::string sid;            // this process's user
  std::string extraGroupSid;  // the deployment's console group, empty for none
};

// LocalSystem (S-1-5-18), LocalService (S-1-5-19), NetworkService (S-1-5-20).
bool IsServiceAccountSid(std::string_view sid);

// A process of a service: one running as a service account, or one in
// session 0 whose logon was not interactive (its token lacks the INTERACTIVE
// group, S-1-5-4), as a service under a custom or managed service account
// runs, whatever groups that account is in.
bool RunsAsService(const PeerUser& peer);

// Members of BUILTIN\Administrators (enabled or deny-only, so an
// administrator counts whether or not the process runs elevated), the
// server's own user and members of the deployment's console group.
bool IsWindowsConsoleAdministrator(const PeerUser& peer, const ConsoleServerFacts& server);

// In this order: no user, none; a service's process other than this one,
// the health probe only; not an administrator, none; an administrator's
// process below medium integrity or with a restricted token, the health
// probe only (a sandboxed program must not reach the console); otherwise
// the whole console.
ConsoleAccessDecision DecideWindowsConsoleAccess(const PeerUser& peer, const ConsoleServerFacts& server);

// Why a process created at `processCreated` cannot own a connection made at
// `connectionCreated` (both in FILETIME units, 100 ns since 1601), or empty
// when it can. The process found by the id in the TCP table must be older
// than the connection: one created later got the id after the connection's
// owner ended. Equal times do not pass either: both clocks advance by the
// system's tick, so a process that got a reused id within the tick in which
// the connection was made shows the connection's own time. The price is
// that a program that connects within the tick of its own start is refused
// once; its next connection passes. A connection time of 0 (not known)
// cannot confirm the owner.
std::string OwnerMismatch(std::uint64_t processCreated, std::uint64_t connectionCreated);

}  // namespace varlo::platform
