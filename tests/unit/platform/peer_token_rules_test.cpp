// Who may use the console on Windows, decided from the facts the peer
// lookup reads of the peer process's token, and whether the process the
// TCP table names can own the connection. Pure rules: the tables run on
// every build.
#include "platform/peer_token_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varlo::platform {
namespace {

// kOwnPid equals the pid in kServer, so a token carrying it is the agent's own process.
constexpr std::uint32_t kOwnPid = 1000;
constexpr std::uint32_t kOtherPid = 2000;
// Well-known Windows group SIDs. kPerson and kConsoleGroup share one domain prefix and differ only
// in the last part.
const std::string kAdmins = "S-1-5-32-544";
const std::string kUsers = "S-1-5-32-545";
const std::string kEveryone = "S-1-1-0";
const std::string kInteractive = "S-1-5-4";
const std::string kService = "S-1-5-6";
const std::string kBatch = "S-1-5-3";
const std::string kPerson = "S-1-5-21-1111-2222-3333-1001";
const std::string kConsoleGroup = "S-1-5-21-1111-2222-3333-2001";

// The agent as it runs: LocalSystem, with the deployment's console group.
const ConsoleServerFacts kServer{kOwnPid, "S-1-5-18", kConsoleGroup};

// The defaults describe an ordinary logged-on user: not an administrator, medium integrity,
// session 1, another process.
struct Token {
  std::string sid = kPerson;
  std::vector<std::string> groups = {kEveryone, kInteractive, kUsers};
  std::uint32_t integrity = kMediumIntegrity;
  bool restricted = false;
  std::uint32_t session = 1;
  std::uint32_t pid = kOtherPid;
};

// Adds Administrators to the given token, so a case can set other fields with designated
// initializers and still get an administrator.
Token admin(Token token = {}) {
  token.groups.push_back(kAdmins);
  return token;
}

struct Case {
  const char* name;
  Token token;
  ConsoleAccess want;
  const char* why;  // a part of the reason given, for the refusals
  ConsoleServerFacts server = kServer;
};

TEST(PeerTokenRules, ConsoleAccessFromTheTokensFacts) {
  // The table requires the following. Administrators and console-group members at medium integrity
  // or above get full access, whatever the session. Lower integrity or a restricted token gives
  // health only. The Service or Batch group, or another process of LocalSystem, LocalService or
  // NetworkService, gives health only. SIDs are compared as whole strings, so "S-1-5-180" is not
  // LocalSystem, and an empty console group matches no one. The server's own user and the server's
  // own process get full access.
  const std::vector<Case> cases = {
      // People.
      {"an administrator at medium integrity (not elevated)", admin(), ConsoleAccess::administrator, ""},
      {"an administrator elevated (high)", admin({.integrity = 0x3000}), ConsoleAccess::administrator, ""},
      {"an administrator at medium plus", admin({.integrity = 0x2100}), ConsoleAccess::administrator, ""},
      {"an administrator in a session other than 1", admin({.session = 7}), ConsoleAccess::administrator, ""},
      {"a member of the console group", {.groups = {kEveryone, kInteractive, kConsoleGroup}},
       ConsoleAccess::administrator, ""},
      {"an ordinary user", {}, ConsoleAccess::none, "not an administrator"},
      {"an ordinary user at low integrity", {.integrity = 0x1000}, ConsoleAccess::none, "not an administrator"},
      {"no console group configured: an empty group SID names nobody",
       {.groups = {kEveryone, kInteractive, ""}}, ConsoleAccess::none, "not an administrator",
       ConsoleServerFacts{kOwnPid, "S-1-5-18", ""}},
      {"no SID", admin({.sid = ""}), ConsoleAccess::none, "not known"},
      {"a SID that merely starts like LocalSystem's", {.sid = "S-1-5-180"}, ConsoleAccess::none,
       "not an administrator"},
      {"the server's own user, not an administrator (the agent started by hand)", {},
       ConsoleAccess::administrator, "", ConsoleServerFacts{kOwnPid, kPerson, ""}},
      // Sandboxed programs of an administrator.
      {"an administrator's low-integrity process", admin({.integrity = 0x1000}), ConsoleAccess::healthOnly,
       "below medium integrity"},
      {"an administrator's untrusted or unreadable integrity", admin({.integrity = 0}), ConsoleAccess::healthOnly,
       "below medium integrity"},
      {"an administrator's restricted token", admin({.restricted = true}), ConsoleAccess::healthOnly,
       "restricted token"},
      {"an administrator's restricted token, elevated", admin({.integrity = 0x3000, .restricted = true}),
       ConsoleAccess::healthOnly, "restricted token"},
      // Services.
      {"LocalSystem, another process (a download job's service)",
       {.sid = "S-1-5-18", .groups = {kAdmins, kEveryone}, .integrity = 0x4000, .session = 0},
       ConsoleAccess::healthOnly, "a service's process"},
      {"LocalSystem in a person's session (the logon screen)",
       {.sid = "S-1-5-18", .groups = {kAdmins, kEveryone}, .integrity = 0x4000, .session = 1},
       ConsoleAccess::healthOnly, "a service's process"},
      {"LocalService, another process", {.sid = "S-1-5-19", .groups = {kService}, .session = 0},
       ConsoleAccess::healthOnly, "a service's process"},
      {"NetworkService, another process", {.sid = "S-1-5-20", .groups = {kService}, .session = 0},
       ConsoleAccess::healthOnly, "a service's process"},
      {"a custom service account in Administrators",
       admin({.groups = {kEveryone, kService}, .integrity = 0x3000, .session = 0}), ConsoleAccess::healthOnly,
       "a service's process"},
      {"a managed service account in Administrators",
       admin({.sid = "S-1-5-21-1111-2222-3333-5105", .groups = {kEveryone, kService}, .integrity = 0x3000,
              .session = 0}),
       ConsoleAccess::healthOnly, "a service's process"},
      {"an administrator's scheduled task run without a logged-on user",
       admin({.groups = {kEveryone, kBatch}, .integrity = 0x3000, .session = 0}), ConsoleAccess::healthOnly,
       "a service's process"},
      {"an ordinary service account", {.groups = {kEveryone, kService}, .session = 0}, ConsoleAccess::healthOnly,
       "a service's process"},
      {"an administrator's interactive logon placed in session 0", admin({.session = 0}),
       ConsoleAccess::administrator, ""},
      // The agent itself.
      {"LocalSystem, this process", {.sid = "S-1-5-18", .groups = {kAdmins}, .integrity = 0x4000, .session = 0,
                                     .pid = kOwnPid},
       ConsoleAccess::administrator, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PeerUser peer;
    peer.name = c.token.sid;
    peer.sid = c.token.sid;
    peer.groupSids = c.token.groups;
    peer.integrity = c.token.integrity;
    peer.restricted = c.token.restricted;
    peer.session = c.token.session;
    peer.pid = c.token.pid;
    // Only the token facts and the server's facts go in, so the rules run without any Windows API.
    const ConsoleAccessDecision decision = DecideWindowsConsoleAccess(peer, c.server);
    EXPECT_EQ(decision.access, c.want) << decision.why;
    // find of an empty string always succeeds, so for full-access cases this check passes, and the
    // next line instead requires the reason to be empty.
    EXPECT_NE(decision.why.find(c.why), std::string::npos) << decision.why;
    EXPECT_EQ(decision.why.empty(), c.want == ConsoleAccess::administrator) << decision.why;
    if (c.want == ConsoleAccess::healthOnly) {
      EXPECT_NE(decision.why.find("health probe only"), std::string::npos) << decision.why;
      // Health-only reasons must name the peer's process id.
      EXPECT_NE(decision.why.find("process " + std::to_string(c.token.pid)), std::string::npos) << decision.why;
    }
  }
}

// The process the TCP table names must be strictly older than the
// connection (FILETIME units, 100 ns): in the same tick it may be a
// process that got the owner's id after the owner ended.
TEST(PeerTokenRules, OwnerMustBeOlderThanTheConnection) {
  // Timestamps in the file-time units given above. 36,000,000,000 units make an hour, and
  // 10,000,000 make a second.
  constexpr std::uint64_t connection = 133'800'000'000'000'000ULL;
  constexpr std::uint64_t tick = 156'250;  // the default system tick, 15.625 ms
  struct Row {
    const char* name;
    std::uint64_t process, connection;
    const char* mismatch;  // empty when the process owns the connection
  };
  // The process must be strictly older. A creation time equal to the connection's fails as "in the
  // clock tick", even though that tick may be a whole 15.625 ms. A connection time of 0 is unknown
  // whatever the process time.
  const Row rows[] = {
      {"process started an hour before", connection - 36'000'000'000ULL, connection, ""},
      {"process started a tick before", connection - tick, connection, ""},
      {"process started 100 ns before", connection - 1, connection, ""},
      {"process created in the connection's tick", connection, connection, "in the clock tick"},
      {"process created 100 ns after (reused id)", connection + 1, connection, "after the connection"},
      {"process created a second after", connection + 10'000'000ULL, connection, "after the connection"},
      {"connection time unknown", connection - 1, 0, "not known"},
      {"connection time unknown, process time 0 too", 0, 0, "not known"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string mismatch = OwnerMismatch(row.process, row.connection);
    EXPECT_EQ(mismatch.empty(), std::string(row.mismatch).empty()) << mismatch;
    // With an empty expected text, find always succeeds, so only refusals are checked for their
    // wording.
    EXPECT_NE(mismatch.find(row.mismatch), std::string::npos) << mismatch;
  }
}

}  // namespace
}  // namespace varlo::platform
