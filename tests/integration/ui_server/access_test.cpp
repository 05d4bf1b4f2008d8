// Who may use the server: loopback Host names, same-origin Origin headers,
// loopback-only listening, and only the machine's administrators.
#include <ifaddrs.h>
#include <netdb.h>
#include <net/if.h>
#include <unistd.h>

#include <cstdio>

#include "fixture.hpp"
#include "local_user.hpp"
#include "test_client.hpp"
#include "ui/server/detail/access.hpp"

namespace varlo::ui::test {
namespace {

// Serves one page at "/" on the shared server that ServerTest::Start runs; port_ is that server's
// port.
class AccessTest : public ServerTest {
 protected:
  void SetUp() override {
    Start(BaseOptions(), [](App& app) { app.Page("/", "Home", [](Context&) { return std::string("<p>home</p>"); }); });
  }
};

TEST_F(AccessTest, HostMustNameThisMachine) {
  const std::string port = std::to_string(port_);
  const std::vector<std::pair<std::string, int>> cases = {
      {"127.0.0.1:" + port, 200}, {"localhost:" + port, 200}, {"LocalHost", 200},  {"[::1]:" + port, 200},
      {"127.0.0.1", 200},         {"evil.example", 403},      {"evil.example:" + port, 403},
      {"127.0.0.2:" + port, 403}, {"localhost.evil.example", 403}, {"[::2]:" + port, 403},
  };
  for (const auto& [host, status] : cases) {
    EXPECT_EQ(Fetch(port_, "GET", "/", {{"Host", host}}).status, status) << host;
  }
}

TEST_F(AccessTest, PostFromAnotherOriginRefused) {
  const std::string body = R"({"path":"/"})";
  EXPECT_EQ(Fetch(port_, "POST", "/", {{"Origin", "http://evil.example"}}, body).status, 403);
  EXPECT_EQ(Fetch(port_, "POST", "/", {{"Origin", "http://127.0.0.1:1"}}, body).status, 403);
  EXPECT_EQ(Fetch(port_, "POST", "/", {{"Origin", "null"}}, body).status, 403);
  EXPECT_EQ(Fetch(port_, "POST", "/", {{"Origin", origin()}}, body).status, 200);
  EXPECT_EQ(Fetch(port_, "POST", "/", {}, body).status, 200);
}

// An empty or unparseable Origin is refused on upgrade, and only origin() gets 101. A matching
// origin on a path without a socket endpoint gets 404.
TEST_F(AccessTest, UpgradeNeedsTheSameOrigin) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"", 403}, {"not a url", 403}, {"http://evil.example", 403}, {"http://127.0.0.1:1", 403}, {origin(), 101},
  };
  for (const auto& [sent, status] : cases) {
    WsClient client;
    EXPECT_EQ(client.Connect(port_, sent), status) << sent;
  }
  WsClient elsewhere;
  EXPECT_EQ(elsewhere.Connect(port_, origin(), {}, "/other"), 404);
}

TEST(ListenPlanTest, OnlyLoopbackAddresses) {
  struct Case {
    const char* address;
    // The expected port is ignored when the plan is refused.
    std::vector<std::string> bound;  // empty: refused
    std::uint16_t port;
  };
  const std::vector<Case> cases = {
      {":8642", {"127.0.0.1", "::1"}, 8642},  {"0.0.0.0:80", {"127.0.0.1", "::1"}, 80},
      {"[::]:0", {"127.0.0.1", "::1"}, 0},    {"localhost:1", {"127.0.0.1", "::1"}, 1},
      {"127.0.0.1:5", {"127.0.0.1"}, 5},      {"[::1]:6", {"::1"}, 6},
      {"192.168.1.5:8642", {}, 0},            {"example.com:8642", {}, 0},
      {"8642", {}, 0},                        {":99999", {}, 0},
  };
  for (const Case& c : cases) {
    auto plan = detail::planListen(c.address);
    if (c.bound.empty()) {
      EXPECT_FALSE(plan.has_value()) << c.address;
      continue;
    }
    // plan.error() is streamed only when the assertion fails, that is, when the plan holds an
    // error.
    ASSERT_TRUE(plan.has_value()) << c.address << ": " << plan.error().message;
    EXPECT_EQ(plan->addresses, c.bound) << c.address;
    EXPECT_EQ(plan->port, c.port) << c.address;
  }
}

// A non-loopback address of this machine, or empty when it has none.
std::string outsideAddress() {
  // Skips entries without an address, loopback interfaces and non-IPv4 families, so passing
  // sizeof(sockaddr_in) matches every address that reaches getnameinfo. The loop stops at the
  // first numeric address found.
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  std::string found;
  for (ifaddrs* it = list; it != nullptr && found.empty(); it = it->ifa_next) {
    if (it->ifa_addr == nullptr || (it->ifa_flags & IFF_LOOPBACK) != 0 || it->ifa_addr->sa_family != AF_INET) continue;
    char text[NI_MAXHOST];
    if (getnameinfo(it->ifa_addr, sizeof(sockaddr_in), text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0) found = text;
  }
  // Frees the list on every path where getifaddrs succeeded.
  freeifaddrs(list);
  return found;
}

// ":0" picks an ephemeral port, reported alike by ListenAsync and BoundPort. Status 0 means no
// connection. After Stop, BoundPort is 0 and the port no longer answers.
TEST_F(AccessTest, EveryInterfaceMeansLoopbackOnly) {
  auto both = MakeApp("en", BaseOptions());
  both->Page("/", "Home", [](Context&) { return std::string("ok"); });
  auto port = both->ListenAsync(":0");
  ASSERT_TRUE(port.has_value()) << port.error().message;
  EXPECT_EQ(both->BoundPort(), *port);
  EXPECT_EQ(Fetch(*port, "GET", "/", {}, {}, "127.0.0.1").status, 200);
  const std::string outside = outsideAddress();
  // On a machine with only loopback interfaces, nothing can be checked from outside.
  if (!outside.empty()) {
    EXPECT_EQ(Fetch(*port, "GET", "/", {}, {}, outside).status, 0) << "reachable on " << outside;
    EXPECT_EQ(Fetch(port_, "GET", "/", {}, {}, outside).status, 0) << "reachable on " << outside;
  }
  both->Stop();
  EXPECT_EQ(both->BoundPort(), 0);
  EXPECT_EQ(Fetch(*port, "GET", "/").status, 0);
}

TEST_F(AccessTest, OnlyAdministratorsMayUseTheConsole) {
  // Skipped, with the reason, when no second local account can be used.
  if (const std::string why = whyNoOtherUser(); !why.empty()) GTEST_SKIP() << why;
  ThrowawayUser account;
  ASSERT_TRUE(account.ok()) << "could not create the throwaway user";

  // Root, the server's own user here, is served.
  EXPECT_TRUE(fetchAs("", port_).starts_with("HTTP/1.1 200")) << fetchAs("", port_);

  // The refusal names administrators in its text as well as in its status.
  const std::string refused = fetchAs(account.user(), port_);
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 403")) << refused;
  EXPECT_NE(refused.find("administrators"), std::string::npos) << refused;

  // A member of the group named by the setting is served.
  ASSERT_TRUE(account.JoinGroup());
  // A second app names the account's group as its admin group. The same account is served there
  // but still gets 403 on the fixture's server, so group membership counts only where the setting
  // names that group.
  AppOptions options = BaseOptions();
  options.adminGroup = account.group();
  auto admins = MakeApp("en", options);
  admins->Page("/", "Home", [](Context&) { return std::string("ok"); });
  auto port = admins->ListenAsync("127.0.0.1:0");
  ASSERT_TRUE(port.has_value());
  const std::string served = fetchAs(account.user(), *port);
  EXPECT_TRUE(served.starts_with("HTTP/1.1 200")) << served;
  EXPECT_TRUE(fetchAs(account.user(), port_).starts_with("HTTP/1.1 403"));
  admins->Stop();
}

}  // namespace
}  // namespace varlo::ui::test
