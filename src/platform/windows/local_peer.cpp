// Windows: the process owning the peer's socket from the extended TCP
// tables, and its token's user and groups.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <sddl.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/listen_socket.hpp"
#include "platform/local_peer.hpp"
#include "platform/peer_token_rules.hpp"
#include "platform/windows/handles.hpp"
#include "platform/windows/token_facts.hpp"
#include "platform/windows/win_error.hpp"

namespace varlo::platform {
namespace {

// Example: port 8080 (0x1F90) is stored as the bytes 1F 90, which a little-endian read gives as
// 0x901F; swapping the two low bytes gives 0x1F90 back.
std::uint16_t tablePort(DWORD value) {
  // The low 16 bits hold the port in network byte order.
  return static_cast<std::uint16_t>(((value & 0xff) << 8) | ((value >> 8) & 0xff));
}

Result<std::vector<std::uint8_t>> readTable(ULONG family, TCP_TABLE_CLASS kind = TCP_TABLE_OWNER_PID_ALL) {
  // The buffer starts at 16 KiB. On ERROR_INSUFFICIENT_BUFFER the call has already written the
  // size it needs into size, and 4 KiB more is added because the table may grow before the next
  // try. After four tries that are still too small, it gives up.
  std::vector<std::uint8_t> buffer(16 * 1024);
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = static_cast<DWORD>(buffer.size());
    // FALSE asks for the rows unsorted; the callers scan every row anyway.
    const DWORD rc = GetExtendedTcpTable(buffer.data(), &size, FALSE, family, kind, 0);
    if (rc == NO_ERROR) return buffer;
    if (rc != ERROR_INSUFFICIENT_BUFFER) return Fail("read the TCP table: " + ErrorText(rc));
    buffer.resize(size + 4096);
  }
  return Fail("read the TCP table: it keeps growing");
}

// The process the TCP table names as the owner of a connection, and when
// the connection was made (FILETIME units; 0 when the table does not say).
struct TableOwner {
  DWORD pid = 0;
  std::uint64_t created = 0;
};

// Both overloads give the raw 64-bit count in 100 ns units, so the table's creation stamp and the
// time from GetProcessTimes can be compared directly.
std::uint64_t ticks(const LARGE_INTEGER& value) { return static_cast<std::uint64_t>(value.QuadPart); }
std::uint64_t ticks(const FILETIME& value) {
  return (static_cast<std::uint64_t>(value.dwHighDateTime) << 32) | value.dwLowDateTime;
}

// Only an established connection held by a real process counts: the row of
// a connection its owner has closed stays in the table (TIME_WAIT, owner
// PID 0), and PID 4 is the kernel ("System"), whose token would read as
// LocalSystem.
Result<TableOwner> connectedOwner(DWORD state, DWORD pid, const LARGE_INTEGER& created) {
  // Any other state, or the idle or kernel process id, fails, and the message carries the state
  // number and the pid.
  if (state != MIB_TCP_STATE_ESTAB || pid == 0 || pid == 4) {
    return Fail("find the peer's socket: the peer's socket is no longer connected (state " + std::to_string(state) +
                ", process " + std::to_string(pid) + ")");
  }
  return TableOwner{pid, ticks(created)};
}

// The module tables are the owner tables that carry each connection's
// creation time.
Result<TableOwner> tableOwner(const SocketEndpoint& peerLocal, const SocketEndpoint& peerRemote) {
  // Addresses are compared as raw bytes, so peerLocal.address must hold the address in the table's
  // byte order. The first row whose four ends all match decides, even when that row then fails
  // connectedOwner.
  if (!peerLocal.v6) {
    auto buffer = readTable(AF_INET, TCP_TABLE_OWNER_MODULE_ALL);
    if (!buffer) return std::unexpected(buffer.error());
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_MODULE*>(buffer->data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const MIB_TCPROW_OWNER_MODULE& row = table->table[i];
      if (std::memcmp(&row.dwLocalAddr, peerLocal.address.data(), 4) == 0 &&
          tablePort(row.dwLocalPort) == peerLocal.port &&
          std::memcmp(&row.dwRemoteAddr, peerRemote.address.data(), 4) == 0 &&
          tablePort(row.dwRemotePort) == peerRemote.port) {
        return connectedOwner(row.dwState, row.dwOwningPid, row.liCreateTimestamp);
      }
    }
  } else {
    // Same search over the IPv6 table with 16-byte addresses; scope ids are not compared.
    auto buffer = readTable(AF_INET6, TCP_TABLE_OWNER_MODULE_ALL);
    if (!buffer) return std::unexpected(buffer.error());
    const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_MODULE*>(buffer->data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const MIB_TCP6ROW_OWNER_MODULE& row = table->table[i];
      if (std::memcmp(row.ucLocalAddr, peerLocal.address.data(), 16) == 0 &&
          tablePort(row.dwLocalPort) == peerLocal.port &&
          std::memcmp(row.ucRemoteAddr, peerRemote.address.data(), 16) == 0 &&
          tablePort(row.dwRemotePort) == peerRemote.port) {
        return connectedOwner(row.dwState, row.dwOwningPid, row.liCreateTimestamp);
      }
    }
  }
  return Fail("find the peer's socket: no socket with these ends");
}

std::string sidText(PSID sid) {
  LPSTR text = nullptr;
  // A SID that cannot be converted gives an empty string.
  if (!ConvertSidToStringSidA(sid, &text)) return {};
  std::string out = text;
  LocalFree(text);
  return out;
}

std::string accountName(PSID sid) {
  wchar_t name[256];
  wchar_t domain[256];
  DWORD nameSize = 256;
  DWORD domainSize = 256;
  SID_NAME_USE use;
  // When the lookup fails, for instance because a name is longer than the 256-character buffers,
  // the string SID is used in place of a name.
  if (!LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use)) return sidText(sid);
  return Narrow(domain) + "\\" + Narrow(name);
}

Result<std::vector<std::uint8_t>> tokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
  DWORD size = 0;
  // The first call, with no buffer, only reports the needed size; a size of 0 means the token or
  // the information class itself failed.
  GetTokenInformation(token, kind, nullptr, 0, &size);
  if (size == 0) return Fail("read the token: " + LastErrorText());
  std::vector<std::uint8_t> buffer(size);
  if (!GetTokenInformation(token, kind, buffer.data(), size, &size)) return Fail("read the token: " + LastErrorText());
  return buffer;
}

// The mandatory label's RID, or 0 when the token does not say.
std::uint32_t integrityLevel(HANDLE token) {
  auto label = tokenInformation(token, TokenIntegrityLevel);
  if (!label) return 0;
  // The integrity RID is the last subauthority of the label's SID; a missing, invalid or empty SID
  // gives 0.
  PSID sid = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(label->data())->Label.Sid;
  if (sid == nullptr || !IsValidSid(sid) || *GetSidSubAuthorityCount(sid) == 0) return 0;
  return static_cast<std::uint32_t>(*GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1u));
}

// The user and the groups of a process's token.
Result<PeerUser> tokenUser(HANDLE process) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return Fail("open the peer's token: " + LastErrorText());
  KernelHandle token(raw);
  // The token handle is closed when this returns; the facts are copied out into strings and
  // numbers before that.
  return ReadTokenFacts(token.get());
}

std::string ownSid() {
  // Computed once per process and then cached; if the first read fails, the empty string stays for
  // the life of the process.
  static const std::string sid = [] {
    auto own = tokenUser(GetCurrentProcess());
    return own ? own->sid : std::string();
  }();
  return sid;
}

std::string groupSid(std::string_view group) {
  const std::wstring name = Widen(group);
  DWORD sidSize = 0;
  DWORD domainSize = 0;
  SID_NAME_USE use;
  // The first call sizes the SID and domain buffers; an unknown name leaves sidSize at 0, and the
  // answer is empty.
  LookupAccountNameW(nullptr, name.c_str(), nullptr, &sidSize, nullptr, &domainSize, &use);
  if (sidSize == 0) return {};
  std::vector<std::uint8_t> sid(sidSize);
  std::wstring domain(domainSize, L'\0');
  if (!LookupAccountNameW(nullptr, name.c_str(), sid.data(), &sidSize, domain.data(), &domainSize, &use)) return {};
  return sidText(sid.data());
}

}  // namespace

Result<PeerUser> ReadTokenFacts(void* handle) {
  const HANDLE token = static_cast<HANDLE>(handle);
  auto userInfo = tokenInformation(token, TokenUser);
  if (!userInfo) return std::unexpected(userInfo.error());
  const auto* user = reinterpret_cast<const TOKEN_USER*>(userInfo->data());
  PeerUser out;
  out.sid = sidText(user->User.Sid);
  out.name = accountName(user->User.Sid);
  auto groupInfo = tokenInformation(token, TokenGroups);
  if (!groupInfo) return std::unexpected(groupInfo.error());
  const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(groupInfo->data());
  for (DWORD i = 0; i < groups->GroupCount; ++i) {
    const DWORD attributes = groups->Groups[i].Attributes;
    // A filtered administrator token (not elevated) keeps the group as
    // deny-only; it still names an administrator of the machine.
    if ((attributes & (SE_GROUP_ENABLED | SE_GROUP_USE_FOR_DENY_ONLY)) == 0) continue;
    out.groupSids.push_back(sidText(groups->Groups[i].Sid));
  }
  out.integrity = integrityLevel(token);
  // A token whose restricting SIDs cannot be read counts as restricted.
  auto restricting = tokenInformation(token, TokenRestrictedSids);
  out.restricted = !restricting || reinterpret_cast<const TOKEN_GROUPS*>(restricting->data())->GroupCount > 0;
  DWORD session = 0;
  DWORD size = 0;
  // If the session id cannot be read, session 0 is recorded.
  out.session = GetTokenInformation(token, TokenSessionId, &session, sizeof session, &size) ? session : 0;
  return out;
}

Result<PeerUser> LoopbackPeerUser(const SocketEndpoint& local, const SocketEndpoint& remote) {
  // The peer's socket has the server's remote end as its local end.
  auto owner = tableOwner(remote, local);
  if (!owner) return std::unexpected(owner.error());
  KernelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, owner->pid));
  if (!process) return Fail("open the peer's process: " + LastErrorText());
  // The id was read from the table before the process was opened: the
  // owner may have ended since and another process got its id. The handle
  // now pins the process; it must be older than the connection.
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) {
    return Fail("read the peer's process times: " + LastErrorText());
  }
  // OwnerMismatch answers empty only when the process is older than the connection and the
  // connection time is known; any text it returns rejects the peer.
  if (const std::string mismatch = OwnerMismatch(ticks(created), owner->created); !mismatch.empty()) {
    return Fail("check the peer's process " + std::to_string(owner->pid) + ": " + mismatch);
  }
  auto peer = tokenUser(process.get());
  // The pid is filled in only on success; tokenUser itself does not set it.
  if (peer) peer->pid = owner->pid;
  return peer;
}

// Peers are keyed by user SID alone, so two processes of one user share a key.
std::string PeerKey(const PeerUser& user) { return user.sid; }

Status PrepareListenSocket(std::intptr_t socket) {
  const BOOL on = TRUE;
  // SO_EXCLUSIVEADDRUSE keeps any other socket from binding the same address and port while this
  // one holds it.
  if (setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                 sizeof on) != 0) {
    return Fail("set SO_EXCLUSIVEADDRUSE: " + ErrorText(static_cast<DWORD>(WSAGetLastError())));
  }
  return Ok();
}

// Describes the first listening socket on end's port whose address equals end's or is the wildcard
// address. The text gives the process id, then the image file name and the user name, each added
// only if it could be read. The result is empty when no such socket exists or the table cannot be
// read.
std::string ListenerHolder(const SocketEndpoint& end) {
  DWORD pid = 0;
  bool found = false;
  if (!end.v6) {
    auto buffer = readTable(AF_INET, TCP_TABLE_OWNER_PID_LISTENER);
    if (!buffer) return {};
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer->data());
    for (DWORD i = 0; i < table->dwNumEntries && !found; ++i) {
      const MIB_TCPROW_OWNER_PID& row = table->table[i];
      const bool sameAddress = std::memcmp(&row.dwLocalAddr, end.address.data(), 4) == 0 || row.dwLocalAddr == 0;
      if (tablePort(row.dwLocalPort) == end.port && sameAddress) {
        pid = row.dwOwningPid;
        found = true;
      }
    }
  } else {
    auto buffer = readTable(AF_INET6, TCP_TABLE_OWNER_PID_LISTENER);
    if (!buffer) return {};
    const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(buffer->data());
    static const std::uint8_t any[16] = {};
    for (DWORD i = 0; i < table->dwNumEntries && !found; ++i) {
      const MIB_TCP6ROW_OWNER_PID& row = table->table[i];
      const bool sameAddress =
          std::memcmp(row.ucLocalAddr, end.address.data(), 16) == 0 || std::memcmp(row.ucLocalAddr, any, 16) == 0;
      if (tablePort(row.dwLocalPort) == end.port && sameAddress) {
        pid = row.dwOwningPid;
        found = true;
      }
    }
  }
  if (!found) return {};
  std::string out = "process " + std::to_string(pid);
  KernelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return out;
  // Only the file name after the last slash or backslash is kept; a path longer than MAX_PATH
  // makes the query fail, and the name is left out.
  wchar_t image[MAX_PATH];
  DWORD size = MAX_PATH;
  if (QueryFullProcessImageNameW(process.get(), 0, image, &size)) {
    std::wstring path(image, size);
    const std::size_t slash = path.find_last_of(L"\\/");
    out += " (" + Narrow(slash == std::wstring::npos ? path : path.substr(slash + 1)) + ")";
  }
  if (auto user = tokenUser(process.get())) out += " of user " + user->name;
  return out;
}

namespace {

// ownSid is cached, but the group SID is looked up by name on each call; an empty group name gives
// an empty SID.
ConsoleServerFacts consoleServerFacts(std::string_view extraGroup) {
  return {static_cast<std::uint32_t>(GetCurrentProcessId()), ownSid(),
          extraGroup.empty() ? std::string() : groupSid(extraGroup)};
}

}  // namespace

ConsoleAccessDecision DecideConsoleAccess(const PeerUser& user, std::string_view extraGroup) {
  return DecideWindowsConsoleAccess(user, consoleServerFacts(extraGroup));
}

bool IsConsoleAdministrator(const PeerUser& user, std::string_view extraGroup) {
  return IsWindowsConsoleAdministrator(user, consoleServerFacts(extraGroup));
}

}  // namespace varlo::platform
