// The platform code of the Windows build that Wine can run: the owner of a
// loopback connection (from the extended TCP tables and the owning process's
// token), what is read of a token and how the console judges it, the
// child-process runner with its time-out, and the probes' facilities (free
// disk space, connections bounded by a deadline).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <aclapi.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/disk_space.hpp"
#include "platform/local_peer.hpp"
#include "platform/peer_token_rules.hpp"
#include "platform/private_files.hpp"
#include "platform/process.hpp"
#include "platform/tcp_probe.hpp"
#include "platform/windows/token_facts.hpp"
#include "windows_cases.hpp"

namespace varlo::wintest {
namespace {

platform::SocketEndpoint endpointOf(const sockaddr_in& address) {
  platform::SocketEndpoint out;
  std::memcpy(out.address.data(), &address.sin_addr, 4);
  out.port = ntohs(address.sin_port);
  return out;
}

// A loopback connection of this process to itself: the server's side asks
// who the peer is, and must find this process's own user.
void loopbackPeerCases(Checks& checks) {
  WSADATA wsa;
  if (!checks.Expect(WSAStartup(MAKEWORD(2, 2), &wsa) == 0, "Winsock starts")) return;
  const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  const bool listening = bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                         listen(listener, 1) == 0 &&
                         getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  const SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  const bool connected =
      listening && connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  const SOCKET server = connected ? accept(listener, nullptr, nullptr) : INVALID_SOCKET;
  if (checks.Expect(server != INVALID_SOCKET, "a loopback connection")) {
    sockaddr_in local{}, remote{};
    int localLength = sizeof local, remoteLength = sizeof remote;
    getsockname(server, reinterpret_cast<sockaddr*>(&local), &localLength);
    getpeername(server, reinterpret_cast<sockaddr*>(&remote), &remoteLength);
    auto user = platform::LoopbackPeerUser(endpointOf(local), endpointOf(remote));
    // Wine lists the connection in its TCP tables as established but with no
    // owning process (0), the form a closed connection's row takes on
    // Windows, which the lookup must refuse; so the token part only runs on
    // Windows itself.
    const std::string openFailure = "open the peer's process: ";
    const std::string noOwner = "find the peer's socket: the peer's socket is no longer connected (state 5, process 0)";
    checks.Expect(user || user.error().message.rfind(openFailure, 0) == 0 || user.error().message == noOwner,
                  "the peer's socket is found in the TCP table", user ? "" : user.error().message);
    if (user) {
      checks.Note("peer: " + user->name + " " + user->sid + " with " + std::to_string(user->groupSids.size()) +
                  " groups");
      checks.Expect(!user->sid.empty(), "the peer's user has a SID");
      checks.Expect(platform::IsConsoleAdministrator(*user, ""), "the server's own user may use the console");
    } else {
      checks.Note("not shown under Wine: " + user.error().message);
    }
    // Ends that no socket has are not taken for anyone's.
    platform::SocketEndpoint nobody = endpointOf(remote);
    nobody.port = static_cast<std::uint16_t>(nobody.port ^ 0x5555);
    auto none = platform::LoopbackPeerUser(endpointOf(local), nobody);
    checks.Expect(!none && none.error().message.rfind("find the peer's socket", 0) == 0,
                  "ends that no socket has belong to nobody", none ? none->name : none.error().message);
    closesocket(server);
  }
  closesocket(client);
  closesocket(listener);
  WSACleanup();
}

void childCases(Checks& checks) {
  auto exe = platform::ExecutablePath();
  if (!checks.Expect(bool(exe), "the test program's path")) return;
  using std::chrono::milliseconds;
  auto ended = platform::RunChildWithVariable(*exe, kChildVariable, "exit", milliseconds(60000));
  checks.Expect(ended && ended->finished && ended->exitCode == 7 && ended->output.find("child ran") != std::string::npos,
                "a child that ends is waited for, with its exit code and output",
                ended ? std::to_string(ended->exitCode) + " \"" + ended->output + "\"" : ended.error().message);
  const auto started = std::chrono::steady_clock::now();
  auto hung = platform::RunChildWithVariable(*exe, kChildVariable, "hang", milliseconds(1500));
  checks.Expect(hung && !hung->finished, "a child that does not end within its time is ended",
                hung ? "it finished" : hung.error().message);
  checks.Note("the hanging child was ended after " +
              std::to_string(std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started).count()) +
              " ms");
}

// The probes' facilities: free disk space, and connections bounded by a
// deadline to a loopback listener, to a port nobody listens on, and by name.
void probeCases(Checks& checks) {
  auto space = platform::DiskSpaceOf(".");
  checks.Expect(space && space->available > 0 && space->total >= space->available,
                "the free space of the current folder's volume", space ? "" : space.error().message);

  WSADATA wsa;
  if (!checks.Expect(WSAStartup(MAKEWORD(2, 2), &wsa) == 0, "Winsock starts")) return;
  const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(listener, 1);
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);
  const auto deadline = platform::ProbeClock::now() + std::chrono::seconds(5);
  auto connection = platform::TcpConnection::Connect("127.0.0.1", port, deadline);
  if (checks.Expect(bool(connection), "a connection to a loopback listener",
                    connection ? "" : connection.error().message)) {
    const SOCKET server = accept(listener, nullptr, nullptr);
    send(server, "x", 1, 0);
    char c = 0;
    checks.Expect(connection->WaitReadable(deadline) && connection->Receive(&c, 1) == 1 && c == 'x',
                  "what the peer sent is read once it is there");
    closesocket(server);
  }
  closesocket(listener);
  // The listener is gone: its port now refuses.
  auto refused = platform::TcpConnection::Connect("127.0.0.1", port, platform::ProbeClock::now() + std::chrono::seconds(5));
  checks.Expect(!refused && refused.error().kind == platform::ConnectFailure::Refused,
                "a port nobody listens on refuses", refused ? "it connected" : refused.error().message);
  auto resolved = platform::ResolveHost("localhost", platform::ProbeClock::now() + std::chrono::seconds(5));
  checks.Expect(resolved && !resolved->empty(), "localhost resolves", resolved ? "" : resolved.error().message);
  checks.Expect(platform::IsNumericAddress("127.0.0.1") && platform::IsNumericAddress("::1") &&
                    !platform::IsNumericAddress("localhost"),
                "numeric addresses are told from names");
  WSACleanup();
}

bool underWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string describe(const platform::PeerUser& facts) {
  char integrity[16];
  std::snprintf(integrity, sizeof integrity, "0x%04x", static_cast<unsigned>(facts.integrity));
  return facts.name + " " + facts.sid + ", " + std::to_string(facts.groupSids.size()) + " groups, integrity " +
         integrity + ", session " + std::to_string(facts.session) + (facts.restricted ? ", restricted" : "");
}

// A token derived from this process's own one, read by the peer lookup's
// reader and judged by the console's rules as another process's. Where
// Wine cannot make such a token, says so instead of checking.
void derivedTokenCase(Checks& checks, const char* what, HANDLE token, const std::string& madeBy, DWORD error,
                      const platform::ConsoleServerFacts& server, std::uint32_t wantIntegrity, bool wantRestricted) {
  if (token == nullptr) {
    const std::string why = madeBy + ": error " + std::to_string(error);
    if (underWine()) {
      checks.Note(std::string("not shown under Wine: ") + what + " (" + why + ")");
    } else {
      checks.Expect(false, std::string("make ") + what, why);
    }
    return;
  }
  auto facts = platform::ReadTokenFacts(token);
  CloseHandle(token);
  if (!checks.Expect(bool(facts), std::string("read ") + what, facts ? "" : facts.error().message)) return;
  checks.Note(std::string(what) + ": " + describe(*facts));
  const bool seen = facts->integrity == wantIntegrity && facts->restricted == wantRestricted;
  if (!seen && underWine()) {
    checks.Note(std::string("not shown under Wine: ") + what + " (" + madeBy +
                " claims success, the token is unchanged)");
    return;
  }
  checks.Expect(seen, std::string("the reader sees ") + what, describe(*facts));
  facts->pid = server.pid + 4;
  const platform::ConsoleAccessDecision decision = platform::DecideWindowsConsoleAccess(*facts, server);
  checks.Expect(decision.access != platform::ConsoleAccess::administrator,
                std::string("no whole console for ") + what, decision.why);
}

// What the peer lookup reads of a token, shown on this process's own token
// and on a low-integrity and a restricted copy of it. The owner of a
// loopback connection cannot be found under Wine (above), so these tokens
// are handed to the reader and the rules directly.
void tokenFactsCases(Checks& checks) {
  HANDLE own = nullptr;
  if (!checks.Expect(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &own) != FALSE,
                     "open this process's token")) {
    return;
  }
  auto facts = platform::ReadTokenFacts(own);
  if (checks.Expect(bool(facts), "read this process's token", facts ? "" : facts.error().message)) {
    checks.Note("own token: " + describe(*facts));
    checks.Expect(!facts->sid.empty() && !facts->groupSids.empty(), "the token's user and groups are read");
    checks.Expect(facts->integrity >= platform::kMediumIntegrity, "a program started normally is at least medium",
                  describe(*facts));
    if (underWine()) {
      // Wine does not answer for a token's restricting SIDs (TokenRestrictedSids).
      checks.Expect(facts->restricted, "a token whose restricting SIDs cannot be read counts as restricted");
    } else {
      checks.Expect(!facts->restricted, "this process's token is not restricted");
    }
  }
  const platform::ConsoleServerFacts server{static_cast<std::uint32_t>(GetCurrentProcessId()), "S-1-5-18", ""};

  HANDLE low = nullptr;
  DWORD error = 0;
  std::string madeBy = "DuplicateTokenEx";
  if (DuplicateTokenEx(own, TOKEN_QUERY | TOKEN_ADJUST_DEFAULT, nullptr, SecurityImpersonation, TokenPrimary,
                       &low) == FALSE) {
    error = GetLastError();
    low = nullptr;
  } else {
    madeBy = "SetTokenInformation(TokenIntegrityLevel)";
    SID_IDENTIFIER_AUTHORITY mandatory = SECURITY_MANDATORY_LABEL_AUTHORITY;
    PSID lowSid = nullptr;
    bool set =
        AllocateAndInitializeSid(&mandatory, 1, SECURITY_MANDATORY_LOW_RID, 0, 0, 0, 0, 0, 0, 0, &lowSid) != FALSE;
    if (set) {
      TOKEN_MANDATORY_LABEL label{};
      label.Label.Attributes = SE_GROUP_INTEGRITY;
      label.Label.Sid = lowSid;
      set = SetTokenInformation(low, TokenIntegrityLevel, &label, sizeof label + GetLengthSid(lowSid)) != FALSE;
      FreeSid(lowSid);
    }
    if (!set) {
      error = GetLastError();
      CloseHandle(low);
      low = nullptr;
    }
  }
  derivedTokenCase(checks, "a low-integrity copy of this process's token", low, madeBy, error, server,
                   SECURITY_MANDATORY_LOW_RID, false);

  if (underWine() && facts && facts->restricted) {
    checks.Note("not shown under Wine: a restricted copy of this process's token (no token tells its restricting "
                "SIDs there)");
  } else {
    HANDLE restricted = nullptr;
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    error = 0;
    if (AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone) != FALSE) {
      SID_AND_ATTRIBUTES restricting{everyone, 0};
      if (CreateRestrictedToken(own, 0, 0, nullptr, 0, nullptr, 1, &restricting, &restricted) == FALSE) {
        error = GetLastError();
        restricted = nullptr;
      }
      FreeSid(everyone);
    } else {
      error = GetLastError();
    }
    derivedTokenCase(checks, "a restricted copy of this process's token", restricted, "CreateRestrictedToken", error,
                     server, facts ? facts->integrity : 0, true);
  }
  CloseHandle(own);
}

// A private folder (the audit trail's): protected, only Administrators and
// SYSTEM, set again on an existing folder; a file in it appended and synced.
void privateFolderCases(Checks& checks) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::filesystem::path folder =
      std::filesystem::path(temp) / ("varlo-private-" + std::to_string(GetCurrentProcessId()));
  auto made = platform::MakePrivateFolder(folder);
  checks.Expect(made.has_value(), "a private folder is made", made ? "" : made.error().message);
  auto again = platform::MakePrivateFolder(folder);
  checks.Expect(again.has_value(), "an existing private folder gets its rights again", again ? "" : again.error().message);
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  std::wstring name = folder.wstring();
  const DWORD got = GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                          &dacl, nullptr, &sd);
  if (checks.Expect(got == ERROR_SUCCESS && dacl != nullptr, "the folder's access list is read")) {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(sd, &control, &revision);
    // Wine keeps a file's security descriptor only where the file system
    // takes its extended attributes, and answers a default list elsewhere:
    // the list itself is checked on Windows.
    const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    if (wine) {
      std::printf("note - under Wine the folder's access list is not checked (%u entries, %s)\n",
                  static_cast<unsigned>(dacl->AceCount), (control & SE_DACL_PROTECTED) ? "protected" : "inherited");
    } else {
      checks.Expect((control & SE_DACL_PROTECTED) != 0, "the folder's access list inherits nothing");
      checks.Expect(dacl->AceCount == 2, "two entries: Administrators and SYSTEM",
                    "got " + std::to_string(dacl->AceCount));
    }
  }
  if (sd) LocalFree(sd);
  auto file = platform::DurableAppender::Open(folder / "2025-03-07.jsonl");
  if (checks.Expect(file.has_value(), "a file in it opens for appending", file ? "" : file.error().message)) {
    checks.Expect((*file)->Append("one\n").has_value() && (*file)->Append("two\n").has_value() &&
                      (*file)->Sync().has_value(),
                  "appended and synced");
    file->reset();
    std::FILE* in = _wfopen((folder / "2025-03-07.jsonl").c_str(), L"rb");
    char text[16] = {};
    const std::size_t n = in ? std::fread(text, 1, sizeof text - 1, in) : 0;
    if (in) std::fclose(in);
    checks.ExpectEq(std::string(text, n), std::string("one\ntwo\n"), "the file holds what was appended");
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

}  // namespace

int RunChild(const std::string& mode) {
  if (mode == "exit") {
    std::printf("child ran\n");
    std::fflush(stdout);
    return 7;
  }
  if (mode == "hang") {
    // Waits for an event nobody sets: only the runner's time-out ends it.
    const HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    WaitForSingleObject(never, INFINITE);
    return 0;
  }
  return 3;
}

void RunPlatformChecks(Checks& checks) {
  loopbackPeerCases(checks);
  tokenFactsCases(checks);
  childCases(checks);
  probeCases(checks);
  privateFolderCases(checks);
}

}  // namespace varlo::wintest
