// varlo-central's checks on what the operator types, the state it keeps, the
// files it writes for a customer and the central server's check of events.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <sstream>
#include <thread>

#include "commands.hpp"
#include "config/deployment.hpp"
#include "crypto/endpoint_hash.hpp"
#include "event_check.hpp"
#include "names.hpp"
#include "nats_layout.hpp"
#include "party_map.hpp"
#include "reload.hpp"
#include "server_version.hpp"
#include "state.hpp"
#include "subjects.hpp"
#include "support/immutable_file.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace varlo::central {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Going by the cases, a customer name is 1 to 48 lower-case letters, digits, '-' or '_' and starts
// with a letter or digit; 49 characters, capitals, dots, slashes, wildcards, non-ASCII bytes,
// newlines and "$SYS" are refused.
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
  // Only whether the check returns a value is compared, not the value itself.
  for (const auto& c : cases) EXPECT_EQ(CheckCustomerName(c.name).has_value(), c.ok) << c.name;
}

TEST(CentralNames, PartyIds) {
  // The 600-byte table matches the size of the table written into every deployment; one table is
  // shared by all cases.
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
  // An accepted id must give a value; a refused one must fail with a message containing the case's
  // text.
  for (const auto& c : cases) {
    const auto r = CheckPartyId(c.party, table);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.party << ": " << r.error().message;
    } else {
      ASSERT_FALSE(r) << c.party;
      // For "no hash" the expected text becomes "", which HasSubstr matches in any message, so
      // that case checks only that the id fails.
      EXPECT_THAT(r.error().message, HasSubstr(c.error == "no hash" ? "" : c.error)) << c.party;
    }
  }
}

TEST(CentralNames, Hosts) {
  // Hosts are a bare name or address with no scheme, port, path, space or quote. CheckHostPort
  // also accepts ":port", and the cases refuse an empty port, 0, 65536, non-digits and a missing
  // host.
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
  // The folder is a subfolder that Init creates itself, so the temp folder stays free for tests
  // that need a second, unused path.
  fs::path dir() const { return temp.path() / "c"; }
  // Every test here starts from a folder already initialised with two node hosts and an update
  // host.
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
  // Each Status is computed as the vector is built, in order, after the customers and the party
  // above already exist. Every init into "d" must fail.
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
  // The failed inits into "d" must leave no state file behind.
  EXPECT_FALSE(fs::exists(temp.path() / "d" / "state.json"));
}

TEST_F(CentralCommands, CustomerFolderHoldsWhatTheAgentReads) {
  ASSERT_TRUE(AddCustomer(dir(), "acme", out));
  const fs::path folder = dir() / "customers" / "acme";
  auto deployment = config::LoadDeployment(folder / "deployment.json");
  ASSERT_TRUE(deployment) << deployment.error().message;
  EXPECT_EQ(deployment->natsHosts, (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
  EXPECT_EQ(deployment->updateHost, "updates.example.com:8443");
  // The agent's deployment carries the 600-byte endpoint hash table, the same table the state
  // holds.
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
    // Each secret must have mode 0600, meaning read and write for its owner and no bits for group
    // or others.
    struct stat st {};
    ASSERT_EQ(::stat(secret.c_str(), &st), 0) << secret;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << secret;
  }
}

TEST_F(CentralCommands, ReaddedCustomerGetsANewSubject) {
  ASSERT_TRUE(AddCustomer(dir(), "acme", out));
  // The subject is the customer's certificate subject; removing and re-adding the same name must
  // give a different one.
  const std::string first = LoadState(dir())->customers.at("acme").subject;
  ASSERT_TRUE(RemoveCustomer(dir(), "acme", out));
  EXPECT_FALSE(fs::exists(dir() / "customers" / "acme"));
  ASSERT_TRUE(AddCustomer(dir(), "acme", out));
  EXPECT_NE(LoadState(dir())->customers.at("acme").subject, first);
}

TEST_F(CentralCommands, ConfigurationNamesCustomersNeverPartyIds) {
  ASSERT_TRUE(AddCustomer(dir(), "a", out));
  ASSERT_TRUE(AddCustomer(dir(), "b", out));
  ASSERT_TRUE(AddParty(dir(), "b", "acme.sk", out));
  const auto state = LoadState(dir());
  ASSERT_TRUE(state);
  // The configuration is built for node 1.
  const std::string conf = NatsConfig(*state, 1);
  // One import of each customer's requests, under its name.
  EXPECT_THAT(conf, HasSubstr(R"({ service: { account: CUSTOMER_b, subject: "rpc.>" }, to: "b.rpc.>" })"));
  EXPECT_THAT(conf, HasSubstr(R"({ service: { account: CUSTOMER_a, subject: "rpc.>" }, to: "a.rpc.>" })"));
  // A party id never appears in the node configuration; only customer names do.
  EXPECT_THAT(conf, ::testing::Not(HasSubstr("acme.sk")));
  // Each customer maps its events into subjects with its own account name,
  // which the central account's exports allow it alone.
  EXPECT_THAT(conf, HasSubstr(R"({ service: "FROM.*.endpoint.online", account_token_position: 2 })"));
  // Customer b's update events come from a subject carrying its own account name, CUSTOMER_b, and
  // are mapped to events.update.
  EXPECT_THAT(conf, HasSubstr(
                        R"({ service: { account: CENTRAL, subject: "FROM.CUSTOMER_b.events.update" }, to: "events.update" })"));
  EXPECT_THAT(conf, HasSubstr(
                        R"({ service: { account: CENTRAL, subject: "_DISCOVER.CUSTOMER_a.>" }, to: "_DISCOVER.>" })"));
  EXPECT_THAT(conf, HasSubstr(R"(response_threshold: "11m")"));
  EXPECT_THAT(conf, HasSubstr("verify_and_map: true"));
  EXPECT_THAT(conf, HasSubstr("pid_file: \"nats-1.pid\""));
  EXPECT_THAT(conf, HasSubstr("nats-route://route:" + state->routePassword + "@127.0.0.2:6222"));
  EXPECT_THAT(conf, ::testing::Not(HasSubstr("@127.0.0.1:6222")));  // no route to itself
  // Party ids change only the state and the public map.
  ASSERT_TRUE(AddParty(dir(), "a", "party-2", out));
  // Adding a party must leave node 1's configuration text unchanged.
  EXPECT_EQ(NatsConfig(*LoadState(dir()), 1), conf);
  EXPECT_THAT(out.str(), HasSubstr("need no change on the messaging nodes"));
  // The nats-server here (Debian's, for tests) is older than production wants.
  std::ostringstream config;
  ASSERT_TRUE(WriteNatsConfig(dir(), config));
  // The warning is checked only when a local nats-server version can be read and is not a
  // recommended one; otherwise nothing is expected.
  if (const auto here = LocalServerVersionText(); here && !IsRecommendedServer(*ParseServerVersion(*here))) {
    EXPECT_THAT(config.str(), HasSubstr("warning: the nats-server here is"));
  }
}

TEST_F(CentralCommands, EachCustomerGetsStorageSecretsOfItsOwn) {
  ASSERT_TRUE(AddCustomer(dir(), "a", out));
  ASSERT_TRUE(AddCustomer(dir(), "b", out));
  const auto a = config::LoadDeployment(dir() / "customers" / "a" / "deployment.json");
  const auto b = config::LoadDeployment(dir() / "customers" / "b" / "deployment.json");
  ASSERT_TRUE(a && b);
  // Each customer gets its own storage passphrase and salt, while the endpoint hash table is
  // shared.
  EXPECT_NE(a->storagePassphrase, b->storagePassphrase);
  EXPECT_NE(a->storageSalt, b->storageSalt);
  EXPECT_EQ(a->endpointHashTable, b->endpointHashTable);  // the central server pings with it
  // A customer from before keeps the product line's secrets.
  auto state = LoadState(dir());
  ASSERT_TRUE(state);
  // Clearing both fields makes "a" look like a customer from before per-customer secrets existed.
  state->customers.at("a").storagePassphrase.clear();
  state->customers.at("a").storageSaltHex.clear();
  ASSERT_TRUE(SaveState(dir(), *state));
  const auto reread = LoadState(dir());
  ASSERT_TRUE(reread);
  // With the customer's own passphrase empty, StoragePassphraseOf gives the state-wide one; "b",
  // whose passphrase was kept, still gets its own.
  EXPECT_EQ(reread->StoragePassphraseOf(reread->customers.at("a")), reread->storagePassphrase);
  EXPECT_EQ(reread->StoragePassphraseOf(reread->customers.at("b")), b->storagePassphrase);
}

// A state edited by hand is checked as the commands check what they take.
TEST_F(CentralCommands, HandEditedStateIsChecked) {
  ASSERT_TRUE(AddCustomer(dir(), "a", out));
  ASSERT_TRUE(AddCustomer(dir(), "b", out));
  ASSERT_TRUE(AddParty(dir(), "a", "party-a", out));
  // Each case parses a fresh copy of this good text, so one edit never carries into the next.
  const std::string good = testing::ReadFile(StateFile(dir()));
  struct Case {
    std::string what;
    std::function<void(nlohmann::json&)> edit;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"bad customer name", [](auto& j) { j["customers"]["x\" }"] = j["customers"]["a"]; }, "customer name"},
      {"party id of two customers", [](auto& j) { j["customers"]["b"]["parties"] = {"party-a"}; }, "listed for"},
      {"party id with a wildcard", [](auto& j) { j["customers"]["a"]["parties"] = {"p.>"}; }, "messaging subject"},
      {"party id with a quote", [](auto& j) { j["customers"]["a"]["parties"] = {"p\"}"}; }, "quote"},
      {"bad node host", [](auto& j) { j["nats_hosts"] = {"h:1"}; }, "nats_hosts"},
      {"no certificate subject", [](auto& j) { j["customers"]["a"]["subject"] = ""; }, "certificate subject"},
  };
  // Each edit breaks a single rule; LoadState must refuse the rewritten file with a message
  // containing the case's text.
  for (const auto& c : cases) {
    auto j = nlohmann::json::parse(good);
    c.edit(j);
    testing::WriteFile(StateFile(dir()), j.dump());
    const auto state = LoadState(dir());
    ASSERT_FALSE(state) << c.what;
    EXPECT_THAT(state.error().message, HasSubstr(c.error)) << c.what;
  }
}

TEST_F(CentralCommands, PartyMapNamesEachPartysCustomerAndHash) {
  ASSERT_TRUE(AddCustomer(dir(), "a", out));
  ASSERT_TRUE(AddCustomer(dir(), "b", out));
  ASSERT_TRUE(AddParty(dir(), "b", "party-b", out));
  // The party map is loaded from the public file that the commands keep up to date.
  auto map = LoadPartyMap(dir());
  ASSERT_TRUE(map);
  const auto* b = map->Find("party-b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->customer, "b");
  // The map's hash is the one GenerateEndpointHash gives for the party id with the state's table.
  EXPECT_EQ(b->hash, *crypto::GenerateEndpointHash("party-b", LoadState(dir())->HashTable()));
  EXPECT_TRUE(map->HasCustomer("a"));
  // "a" is listed as a customer even though it has no parties, and "party-a" was never added.
  EXPECT_EQ(map->Find("party-a"), nullptr);
  // Public: no secret of the state is in it, and others may read it.
  const std::string text = testing::ReadFile(PartyMapFile(dir()));
  EXPECT_THAT(text, ::testing::Not(HasSubstr(LoadState(dir())->routePassword)));
  // The first 40 hex characters of the secret table must not appear anywhere in the map.
  EXPECT_THAT(text, ::testing::Not(HasSubstr(LoadState(dir())->endpointHashTableHex.substr(0, 40))));
  struct stat st {};
  ASSERT_EQ(::stat(PartyMapFile(dir()).c_str(), &st), 0);
  // Mode 0644: others may read the map but not write it.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Removing the party or the customer leaves the map.
  ASSERT_TRUE(RemoveParty(dir(), "party-b", out));
  EXPECT_EQ(LoadPartyMap(dir())->Find("party-b"), nullptr);
  ASSERT_TRUE(RemoveCustomer(dir(), "a", out));
  EXPECT_FALSE(LoadPartyMap(dir())->HasCustomer("a"));
}

TEST(CentralInit, TwoInitsAtOnceLeaveOneFolder) {
  testing::TempDir temp;
  const fs::path dir = temp.path() / "c";
  std::ostringstream out1, out2;
  Status first = Ok(), second = Ok();
  // Two threads run Init on the same path at once.
  std::thread one([&] { first = Init(dir, "127.0.0.1", "u.example.com", out1); });
  std::thread two([&] { second = Init(dir, "127.0.0.1", "u.example.com", out2); });
  one.join();
  two.join();
  // Exactly one of the two inits succeeds.
  EXPECT_NE(first.has_value(), second.has_value());
  // Whichever failed must report that the folder is already a central folder, and the folder left
  // behind must still load.
  const Status& failed = first ? second : first;
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().message, HasSubstr("already a central folder"));
  EXPECT_TRUE(LoadState(dir));
}

TEST_F(CentralCommands, RemovingACustomerSaysWhatCouldNotBeRemoved) {
  ASSERT_TRUE(AddCustomer(dir(), "a", out));
  ASSERT_TRUE(AddCustomer(dir(), "b", out));
  // A file that cannot be deleted inside the folder: the customer leaves
  // the state, and the command fails naming the files left behind.
  const fs::path stuck = dir() / "customers" / "a" / "ca.pem";
  // If the file cannot be made immutable here, the test is skipped rather than failed.
  if (!testing::SetImmutable(stuck, true)) GTEST_SKIP() << "no immutable files here";
  const Status removed = RemoveCustomer(dir(), "a", out);
  fs::path left;
  // The customer's folder is moved to a name starting ".a.removed-" before its files are deleted;
  // the test finds what was left.
  for (const auto& entry : fs::directory_iterator(dir() / "customers")) {
    if (entry.path().filename().string().starts_with(".a.removed-")) left = entry.path();
  }
  ASSERT_FALSE(left.empty());
  // The flag is cleared before any ASSERT can return early, so the temp folder can still be
  // deleted.
  testing::SetImmutable(left / "ca.pem", false);
  ASSERT_FALSE(removed);
  EXPECT_THAT(removed.error().message, HasSubstr("could not be deleted"));
  EXPECT_THAT(removed.error().message, HasSubstr(left.string()));
  // Even though deletion failed, "a" has already left the state.
  EXPECT_FALSE(LoadState(dir())->customers.contains("a"));

  // A customers folder that cannot change: nothing is removed at all.
  const fs::path customers = dir() / "customers";
  fs::remove_all(left);
  // With the customers folder immutable, the move fails first, so "b" stays in the state and its
  // files stay on disk.
  ASSERT_TRUE(testing::SetImmutable(customers, true));
  const Status refused = RemoveCustomer(dir(), "b", out);
  // The flag is cleared before asserting, for the same clean-up reason as above.
  testing::SetImmutable(customers, false);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message, HasSubstr("move"));
  EXPECT_TRUE(LoadState(dir())->customers.contains("b"));
  EXPECT_TRUE(fs::exists(customers / "b" / "client.pem"));
}

TEST(CentralInit, UpdateHostCanComeLater) {
  testing::TempDir temp;
  const fs::path dir = temp.path() / "c";
  std::ostringstream out;
  // An empty update host is accepted, and the output points to set-update-host.
  ASSERT_TRUE(Init(dir, "127.0.0.1", "", out));
  EXPECT_THAT(out.str(), HasSubstr("set-update-host"));
  // Adding a customer is refused until an update host has been set.
  const Status early = AddCustomer(dir, "a", out);
  ASSERT_FALSE(early);
  EXPECT_THAT(early.error().message, HasSubstr("set-update-host"));
  // A value with a scheme is refused, just as it is at init.
  EXPECT_FALSE(SetUpdateHost(dir, "https://u", out));
  ASSERT_TRUE(SetUpdateHost(dir, "u.example.com:8443", out));
  ASSERT_TRUE(AddCustomer(dir, "a", out));
  // A later change rewrites every customer's deployment.
  ASSERT_TRUE(SetUpdateHost(dir, "v.example.com", out));
  const auto deployment = config::LoadDeployment(dir / "customers" / "a" / "deployment.json");
  ASSERT_TRUE(deployment);
  EXPECT_EQ(deployment->updateHost, "v.example.com");
}

TEST_F(CentralCommands, NodeAddedLaterGetsCertificatesAndEveryDeploymentNamesIt) {
  ASSERT_TRUE(AddCustomer(dir(), "a", out));
  ASSERT_TRUE(AddNode(dir(), "nats-3.example.com", out));
  // A host that is already a node is refused, and so is a host with a port.
  EXPECT_FALSE(AddNode(dir(), "127.0.0.2", out));  // already a node
  EXPECT_FALSE(AddNode(dir(), "x:4222", out));
  const auto deployment = config::LoadDeployment(dir() / "customers" / "a" / "deployment.json");
  ASSERT_TRUE(deployment);
  // The new node is added after the existing ones in every deployment.
  EXPECT_EQ(deployment->natsHosts, (std::vector<std::string>{"127.0.0.1", "127.0.0.2", "nats-3.example.com"}));
  ASSERT_TRUE(WriteNatsConfig(dir(), out));
  // Writing the configuration gives node 3 its own file, listening on its host at port 4222; node
  // 1 gets a route to it on 6222, and node 3 gets a certificate.
  const std::string conf = testing::ReadFile(dir() / "nats" / "nats-3.conf");
  EXPECT_THAT(conf, HasSubstr("listen: \"nats-3.example.com:4222\""));
  EXPECT_THAT(testing::ReadFile(dir() / "nats" / "nats-1.conf"), HasSubstr("@nats-3.example.com:6222"));
  EXPECT_TRUE(fs::exists(dir() / "nats" / "node-3-cert.pem"));
  // Each node has a systemd unit that runs it from the nats folder.
  const std::string unit = testing::ReadFile(dir() / "nats" / "varlo-nats-3.service");
  // The unit runs from the absolute path of the nats folder and loads its configuration by a path
  // relative to it.
  EXPECT_THAT(unit, HasSubstr("WorkingDirectory=" + fs::absolute(dir() / "nats").string() + "\n"));
  EXPECT_THAT(unit, HasSubstr(" -c nats-3.conf\n"));
  EXPECT_THAT(unit, HasSubstr("ExecReload=/bin/kill -HUP $MAINPID"));
  // The unit must name a user that looks like a plain system account name.
  EXPECT_THAT(unit, ::testing::ContainsRegex("\nUser=[a-z_][a-z0-9_-]*\n"));
}

TEST_F(CentralCommands, RenewalKeepsTheAccountAndPartyIds) {
  ASSERT_TRUE(AddCustomer(dir(), "a", out));
  ASSERT_TRUE(AddParty(dir(), "a", "party-a", out));
  const auto before = LoadState(dir())->customers.at("a");
  const std::string oldPem = testing::ReadFile(dir() / "customers" / "a" / "client.pem");
  ASSERT_TRUE(RenewCustomer(dir(), "a", out));
  const auto after = LoadState(dir())->customers.at("a");
  // Renewal gives a new certificate subject and client certificate but keeps the parties and the
  // storage passphrase, and the configuration names only the new subject.
  EXPECT_NE(after.subject, before.subject);
  EXPECT_EQ(after.parties, before.parties);
  EXPECT_EQ(after.storagePassphrase, before.storagePassphrase);
  EXPECT_NE(testing::ReadFile(dir() / "customers" / "a" / "client.pem"), oldPem);
  EXPECT_THAT(NatsConfig(*LoadState(dir()), 1), HasSubstr("CN=" + after.subject));
  EXPECT_THAT(NatsConfig(*LoadState(dir()), 1), ::testing::Not(HasSubstr("CN=" + before.subject)));
  // Renewing an unknown customer fails.
  EXPECT_FALSE(RenewCustomer(dir(), "zed", out));
  std::ostringstream list;
  ASSERT_TRUE(List(dir(), list));
  // The listing shows each customer's certificate end date as YYYY-MM-DD.
  EXPECT_THAT(list.str(), ::testing::ContainsRegex("customer a \\(certificate valid until 20[0-9][0-9]-[0-9][0-9]-[0-9][0-9]\\)"));
}

// The tools' command lines: help, and bad options and arguments refused with
// a message before anything is sent.
TEST(CentralTools, BadUsageIsRefusedWithAMessage) {
  // VARLO_RPC and VARLO_CENTRAL hold the paths of the built tools, quoted for the shell.
  const std::string rpc = testing::ShellQuote(VARLO_RPC) + " ";
  const std::string central = testing::ShellQuote(VARLO_CENTRAL) + " ";
  EXPECT_EQ(testing::RunCommand(rpc + "--help").exitCode, 0);
  EXPECT_EQ(testing::RunCommand(central + "--help").exitCode, 0);
  // The central tool's help must mention the renewal command.
  EXPECT_THAT(testing::RunCommand(central + "--help").output, HasSubstr("customer renew"));
  struct Case {
    std::string args, message;
  };
  const std::vector<Case> cases = {
      {"--wait abc discover", "--wait takes a number of seconds"},
      {"--timeout -3 request p sql.many", "--timeout takes a number of seconds"},
      {"--timeout 0 request p sql.many", "--timeout takes a number of seconds"},
      {"request p sql.many '{\"a\":1}'", "must be a JSON array"},
      {"request p sql.many 'SELECT 1'", "must be a JSON array"},
      {"request p", "request takes PARTY_ID METHOD"},
      {"ping-party p", "needs --central DIR or --deployment FILE"},
      {"fleet", "fleet needs --central DIR"},
      {"--cert c.pem request p m", "--cert needs --ca"},
      {"--customer 'a b' request p m", "--customer"},
      {"--bogus x discover", "unknown option --bogus"},
      {"frobnicate", "unknown command frobnicate"},
      {"", "no command"},
  };
  for (const auto& c : cases) {
    // "2>&1" sends error output into the captured output; every usage error must exit with code 2.
    const auto result = testing::RunCommand(rpc + c.args + " 2>&1");
    EXPECT_EQ(result.exitCode, 2) << c.args << ": " << result.output;
    EXPECT_THAT(result.output, HasSubstr(c.message)) << c.args;
  }
  // A missing folder is a run-time failure, exit code 1, not a usage error.
  const auto noFolder = testing::RunCommand(central + "list /nonexistent-central 2>&1");
  EXPECT_EQ(noFolder.exitCode, 1);
  EXPECT_THAT(noFolder.output, HasSubstr("not a central folder"));
}

TEST_F(CentralCommands, ReloadSignalsOnlyARunningNodeOfThisMachine) {
  // No pid file: the nodes run elsewhere.
  const Status elsewhere = Reload(dir(), {}, out);
  ASSERT_FALSE(elsewhere);
  EXPECT_THAT(elsewhere.error().message, HasSubstr("no messaging node"));
  EXPECT_THAT(out.str(), HasSubstr("run varlo-central reload on its machine"));
  // A pid file naming another program: it is not signalled.
  const pid_t other = fork();
  if (other == 0) {
    execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  fs::create_directories(dir() / "nats");
  // The pid file names that child, as if it were node 1.
  testing::WriteFile(dir() / "nats" / NodePidFile(1), std::to_string(other) + "\n");
  const Status stale = Reload(dir(), {}, out);
  int status = 0;
  // WNOHANG returns 0 while the child is alive. A SIGHUP would end sleep, so the child still
  // running shows Reload did not signal it.
  const bool stillRunning = waitpid(other, &status, WNOHANG) == 0;
  // The child is killed and reaped before any ASSERT, so a failure cannot leave it running.
  kill(other, SIGKILL);
  waitpid(other, &status, 0);
  ASSERT_FALSE(stale);
  EXPECT_THAT(stale.error().message, HasSubstr("is not a running nats-server"));
  EXPECT_TRUE(stillRunning);
}

TEST(CentralServerVersion, OlderServersAreNamed) {
  struct Case {
    std::string text;
    bool parsed, recommended;
  };
  // Going by the cases, recommended means 2.11.15 or later within 2.11, 2.12.6 or later within
  // 2.12, or any 2.13 or 3.x; 2.10 and older are never recommended, and text without three numbers
  // does not parse.
  const std::vector<Case> cases = {
      {"nats-server: v2.9.10", true, false}, {"v2.10.24", true, false}, {"2.11.14", true, false},
      {"nats-server: v2.11.15", true, true}, {"v2.11.20", true, true}, {"v2.12.5", true, false},
      {"v2.12.6", true, true},               {"v2.13.0", true, true},  {"v3.0.0", true, true},
      {"nats-server: version unknown", false, false}, {"2.9", false, false},
  };
  for (const auto& c : cases) {
    const auto v = ParseServerVersion(c.text);
    ASSERT_EQ(v.has_value(), c.parsed) << c.text;
    if (v) EXPECT_EQ(IsRecommendedServer(*v), c.recommended) << c.text;
  }
}

TEST(CentralEvents, TheSubjectNamesTheCustomerThatMustOwnTheParty) {
  State state;
  // 1200 hex characters make a 600-byte table, so the state is valid without a folder.
  state.endpointHashTableHex = std::string(1200, 'a');
  state.customers["a"] = Customer{"s-a", {"party-a"}, "", ""};
  state.customers["b"] = Customer{"s-b", {"party-b"}, "", ""};
  // The map is built straight from the state in memory, with no file involved.
  const PartyMap map = PartyMap::FromState(state);
  struct Case {
    std::string subject, payload;
    std::string customer, problem;
  };
  const std::vector<Case> cases = {
      {"FROM.CUSTOMER_b.endpoint.online", R"({"name":"party-b"})", "b", ""},
      {"FROM.CUSTOMER_a.endpoint.offline", R"({"name":"party-b"})", "a", "belongs to customer \"b\""},
      {"FROM.CUSTOMER_a.events.update", R"({"endpoint_id":"party-b"})", "a", "belongs to customer \"b\""},
      {"FROM.CUSTOMER_a.events.update", R"({"endpoint_id":"party-a"})", "a", ""},
      {"FROM.CUSTOMER_a.endpoint.online", R"({"name":"party-z"})", "a", "belongs to no customer"},
      {"FROM.CUSTOMER_a.endpoint.online", R"([1])", "a", "names no party id"},
      {"FROM.CUSTOMER_zed.endpoint.online", R"({"name":"party-a"})", "zed", "not in the party map"},
      // Subjects no import mapping writes: sent by no customer account.
      {"endpoint.online", R"({"name":"party-a"})", "", "names no customer"},
      {"FROM.a.endpoint.online", R"({"name":"party-a"})", "", "names no customer"},
      {"FROM.CUSTOMER_a.endpoint.other", R"({"name":"party-a"})", "", "names no customer"},
      {"FROM.CUSTOMER_A.endpoint.online", R"({"name":"party-a"})", "", "names no customer"},
      {"_DISCOVER.CUSTOMER_b.x1", R"({"status":"ok","result":null})", "b", ""},
      {"_DISCOVER.CUSTOMER_b.x1", R"({"status":"ok","result":{"name":"party-b"}})", "b", ""},
      {"_DISCOVER.CUSTOMER_a.x1", R"({"status":"ok","result":{"name":"party-b"}})", "a", "belongs to customer \"b\""},
      {"_DISCOVER.x1", R"({"status":"ok","result":null})", "", "names no customer"},
  };
  for (const auto& c : cases) {
    // CheckEvent gives the customer named by the subject's CUSTOMER_ token and a problem text that
    // is empty when the party belongs to that customer. A subject that no import mapping writes
    // names no customer at all.
    const auto check = CheckEvent(c.subject, c.payload, &map);
    EXPECT_EQ(check.customer, c.customer) << c.subject << " " << c.payload;
    if (c.problem.empty()) {
      EXPECT_EQ(check.problem, "") << c.subject << " " << c.payload;
    } else {
      // Only part of the problem text is compared, so a message can carry more detail than the
      // case names.
      EXPECT_THAT(check.problem, HasSubstr(c.problem)) << c.subject << " " << c.payload;
    }
  }
  // Without the map nothing is judged.
  EXPECT_EQ(CheckEvent("FROM.CUSTOMER_a.endpoint.online", R"({"name":"party-b"})", nullptr).problem, "");
}

}  // namespace
}  // namespace varlo::central
