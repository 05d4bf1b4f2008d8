// varlo-central's checks on what the operator types, the state it keeps, the
// files it writes for a customer and the central server's check of events.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "commands.hpp"
#include "config/deployment.hpp"
#include "event_check.hpp"
#include "names.hpp"
#include "nats_layout.hpp"
#include "state.hpp"
#include "support/temp_dir.hpp"

namespace varlo::central {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

TEST(CentralNames, CustomerNames) {
  struct Case {
    std::string name;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"acme", true},         {"acme-2_b", true},     {"0day", true},           {std::string(48, 'a'), true},
      {"", false},            {std::string(49, 'a'), false}, {"-acme", false},  {"_acme", false},
      {"Acme", false},        {"ac me", false},       {"a.b", false},           {"a/b", false},
      {"..", false},          {"a*", false},          {"a>", false},            {"ácme", false},
      {"a\nb", false},        {"$SYS", false},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckCustomerName(c.name).has_value(), c.ok) << c.name;
}

TEST(CentralNames, PartyIds) {
  const std::vector<std::uint8_t> table(600, 0x5a);
  struct Case {
    std::string party;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"party-1", ""},
      {"12345678", ""},
      {"acme.sk", ""},  // several tokens, as the agent subscribes them
      {"endpoint.x", ""},
      {"", "empty"},
      {"a b", "cannot be used in a messaging subject"},
      {"a\tb", "cannot be used in a messaging subject"},
      {"a..b", "cannot be used in a messaging subject"},
      {".a", "cannot be used in a messaging subject"},
      {"a.", "cannot be used in a messaging subject"},
      {"*", "cannot be used in a messaging subject"},
      {">", "cannot be used in a messaging subject"},
      {"a.*", "cannot be used in a messaging subject"},
      {"a\x7f", "cannot be used in a messaging subject"},
      {"a\"b", "quote"},
      {"a\\b", "quote"},
      {"a'b", "quote"},
      {"Košice", "non-ASCII"},
      {"()", "no hash"},  // nothing left after normalisation
  };
  for (const auto& c : cases) {
    const auto r = CheckPartyId(c.party, table);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.party << ": " << r.error().message;
    } else {
      ASSERT_FALSE(r) << c.party;
      EXPECT_THAT(r.error().message, HasSubstr(c.error == "no hash" ? "" : c.error)) << c.party;
    }
  }
}

TEST(CentralNames, Hosts) {
  EXPECT_TRUE(CheckHost("nats1.example.com"));
  EXPECT_TRUE(CheckHost("127.0.0.2"));
  for (const char* bad : {"", "nats://x", "x:4222", "x/y", "a b", "x\"y"}) EXPECT_FALSE(CheckHost(bad)) << bad;
  EXPECT_TRUE(CheckHostPort("updates.example.com"));
  EXPECT_TRUE(CheckHostPort("updates.example.com:8443"));
  for (const char* bad : {"x:", "x:0", "x:65536", "x:8a", "https://x", ":80"}) {
    EXPECT_FALSE(CheckHostPort(bad)) << bad;
  }
}

class CentralCommands : public ::testing::Test {
 protected:
  fs::path dir() const { return temp.path() / "c"; }
  void SetUp() override { ASSERT_TRUE(Init(dir(), "127.0.0.1,127.0.0.2", "updates.example.com:8443", out)); }
  testing::TempDir temp;
  std::ostringstream out;
};

TEST_F(CentralCommands, ErrorsNameTheProblem) {
  ASSERT_TRUE(AddCustomer(dir(), "a", out));
  ASSERT_TRUE(AddCustomer(dir(), "b", out));
  ASSERT_TRUE(AddParty(dir(), "b", "party-b", out));
  struct Case {
    std::string what;
    Status result;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"init twice", Init(dir(), "127.0.0.1", "x", out), "already a central folder"},
      {"init into a folder with files", Init(dir() / "customers", "127.0.0.1", "x", out), "already holds files"},
      {"init with a host named twice", Init(temp.path() / "d", "h1,h1", "x", out), "named twice"},
      {"init with an empty host", Init(temp.path() / "d", "h1,,h2", "x", out), "wrong length"},
      {"init with a port in a host", Init(temp.path() / "d", "h1:4222", "x", out), "without scheme, port"},
      {"init with a bad update host", Init(temp.path() / "d", "h1", "https://x", out), "--update-host"},
      {"customer twice", AddCustomer(dir(), "a", out), "customer \"a\" already exists"},
      {"bad customer name", AddCustomer(dir(), "../x", out), "customer name"},
      {"remove unknown customer", RemoveCustomer(dir(), "zed", out), "unknown customer \"zed\""},
      {"party of unknown customer", AddParty(dir(), "zed", "p", out), "unknown customer \"zed\""},
      {"party taken", AddParty(dir(), "a", "party-b", out), "already belongs to customer \"b\""},
      {"party sharing a hash", AddParty(dir(), "a", "PARTY-B", out), "same endpoint hash as party id \"party-b\""},
      {"party not a subject token", AddParty(dir(), "a", "a b", out), "cannot be used in a messaging subject"},
      {"remove unknown party", RemoveParty(dir(), "nobody", out), "belongs to no customer"},
      {"not a central folder", List(temp.path(), out), "not a central folder"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result) << c.what;
    EXPECT_THAT(c.result.error().message, HasSubstr(c.error)) << c.what;
  }
  EXPECT_FALSE(fs::exists(temp.path() / "d" / "state.json"));
}

TEST_F(CentralCommands, CustomerFolderHoldsWhatTheAgentReads) {
  ASSERT_TRUE(AddCustomer(dir(), "acme", out));
  const fs::path folder = dir() / "customers" / "acme";
  auto deployment = config::LoadDeployment(folder / "deployment.json");
  ASSERT_TRUE(deployment) << deployment.error().message;
  EXPECT_EQ(deployment->natsHosts, (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
  EXPECT_EQ(deployment->updateHost, "updates.example.com:8443");
  EXPECT_EQ(deployment->endpointHashTable.size(), 600u);
  EXPECT_EQ(deployment->updateSigningPublicKeyFile, folder / "update-signing-public.pem");
  EXPECT_THAT(testing::ReadFile(folder / "update-signing-public.pem"), HasSubstr("BEGIN PUBLIC KEY"));
  const auto state = LoadState(dir());
  ASSERT_TRUE(state);
  EXPECT_EQ(deployment->endpointHashTable, state->HashTable());
  // Secrets readable by their owner only.
  for (const fs::path& secret : {folder / "deployment.json", folder / "client.pem", dir() / "state.json",
                                 dir() / "central" / "client-key.pem", dir() / "pki" / "client-ca-key.pem",
                                 dir() / "pki" / "update-signing-key.pem"}) {
    struct stat st {};
    ASSERT_EQ(::stat(secret.c_str(), &st), 0) << secret;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << secret;
  }
}

TEST_F(CentralCommands, ReaddedCustomerGetsANewSubject) {
  ASSERT_TRUE(AddCustomer(dir(), "acme", out));
  const std::string first = LoadState(dir())->customers.at("acme").subject;
  ASSERT_TRUE(RemoveCustomer(dir(), "acme", out));
  EXPECT_FALSE(fs::exists(dir() / "customers" / "acme"));
  ASSERT_TRUE(AddCustomer(dir(), "acme", out));
  EXPECT_NE(LoadState(dir())->customers.at("acme").subject, first);
}

TEST_F(CentralCommands, ConfigurationGivesEachPartyToItsOwnerOnly) {
  ASSERT_TRUE(AddCustomer(dir(), "a", out));
  ASSERT_TRUE(AddCustomer(dir(), "b", out));
  ASSERT_TRUE(AddParty(dir(), "b", "acme.sk", out));
  const auto state = LoadState(dir());
  const std::string conf = NatsConfig(*state, 1);
  EXPECT_THAT(conf, HasSubstr(R"({ service: { account: CUSTOMER_b, subject: "rpc.acme.sk.*.*" } })"));
  EXPECT_THAT(conf, HasSubstr("{ service: { account: CUSTOMER_b, subject: \"" + PingSubject(*state, "acme.sk") + "\" } }"));
  EXPECT_THAT(conf, ::testing::Not(HasSubstr("account: CUSTOMER_a, subject: \"rpc.")));
  EXPECT_THAT(conf, HasSubstr(R"(response_threshold: "11m")"));
  EXPECT_THAT(conf, HasSubstr("verify_and_map: true"));
  EXPECT_THAT(conf, HasSubstr("nats-route://route:" + state->routePassword + "@127.0.0.2:6222"));
  EXPECT_THAT(conf, ::testing::Not(HasSubstr("@127.0.0.1:6222")));  // no route to itself
}

TEST(CentralEvents, TheStampedAccountMustOwnTheParty) {
  State state;
  state.customers["a"] = Customer{"s-a", {"party-a"}};
  state.customers["b"] = Customer{"s-b", {"party-b"}};
  const char* fromA = R"({"acc":"CUSTOMER_a","user":"CN=x"})";
  const char* fromB = R"({"acc":"CUSTOMER_b"})";
  struct Case {
    std::string subject, payload;
    const char* info;
    std::string account, problem;
  };
  const std::vector<Case> cases = {
      {"endpoint.online", R"({"name":"party-b"})", fromB, "CUSTOMER_b", ""},
      {"endpoint.offline", R"({"name":"party-b"})", fromA, "CUSTOMER_a", "belongs to customer \"b\""},
      {"events.update", R"({"endpoint_id":"party-b"})", fromA, "CUSTOMER_a", "belongs to customer \"b\""},
      {"events.update", R"({"endpoint_id":"party-a"})", fromA, "CUSTOMER_a", ""},
      {"endpoint.online", R"({"name":"party-z"})", fromA, "CUSTOMER_a", "belongs to no customer"},
      {"endpoint.online", R"({"name":"party-a"})", nullptr, "", "no sending account"},
      {"endpoint.online", R"({"name":"party-a"})", "not json", "", "no sending account"},
      {"endpoint.online", R"([1])", fromA, "CUSTOMER_a", "names no party id"},
      {"_DISCOVER.x", R"({"status":"ok","result":null})", fromB, "CUSTOMER_b", ""},
      {"_DISCOVER.x", R"({"status":"ok","result":null})", nullptr, "", "no sending account"},
  };
  for (const auto& c : cases) {
    const auto check = CheckEvent(c.subject, c.payload, c.info, &state);
    EXPECT_EQ(check.account, c.account) << c.subject << " " << c.payload;
    if (c.problem.empty()) {
      EXPECT_EQ(check.problem, "") << c.subject << " " << c.payload;
    } else {
      EXPECT_THAT(check.problem, HasSubstr(c.problem)) << c.subject << " " << c.payload;
    }
  }
  // Without the state nothing is judged.
  EXPECT_EQ(CheckEvent("endpoint.online", R"({"name":"party-b"})", fromA, nullptr).problem, "");
}

}  // namespace
}  // namespace varlo::central
