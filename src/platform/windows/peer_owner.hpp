#pragma once
// The rules of the Windows peer lookup apart from the calls that gather
// their facts, so that they can be checked on their own.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/local_peer.hpp"

namespace varlo::platform {

// LocalSystem (S-1-5-18), LocalService (S-1-5-19), NetworkService (S-1-5-20).
bool IsServiceAccountSid(std::string_view sid);

// Why a process created at `processCreated` cannot own a connection made at
// `connectionCreated` (both in FILETIME units, 100 ns since 1601), or empty
// when it can. The process found by the id in the TCP table must be older
// than the connection: a younger one got the id after the connection's
// owner ended. A connection time of 0 (not known) cannot confirm the owner.
std::string OwnerMismatch(std::uint64_t processCreated, std::uint64_t connectionCreated);

// `DecideConsoleAccess` for a server whose own process id is `ownPid`.
ConsoleAccessDecision DecideConsoleAccessFor(const PeerUser& user, std::string_view extraGroup, std::uint32_t ownPid);

}  // namespace varlo::platform
