// The central side as varlo-central writes it, against real nats-server
// nodes: two customers, a real agent endpoint serving customer B's instance
// from the TDS test server, the central server's identity and a client that
// holds customer A's identity. The central identity reaches B's instance
// through B's prefix; A's identity neither reaches it nor sees the central
// server's requests, and whatever A sends arrives under A's name, whatever
// headers it sets. The nodes listen on their fixed ports, so each test runs
// in a private network namespace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nats/nats.h>
#include <nlohmann/json.hpp>
#include <openssl/ssl.h>

#include <atomic>
#include <set>
#include <sstream>
#include <thread>

#include "agent/rpc/rpc_handlers.hpp"
#include "commands.hpp"
#include "config/deployment.hpp"
#include "config/storage.hpp"
#include "crypto/cipher.hpp"
#include "crypto/endpoint_hash.hpp"
#include "nats_layout.hpp"
#include "event_check.hpp"
#include "party_map.hpp"
#include "sql_server_fixture.hpp"
#include "subjects.hpp"
#include "support/nats_client.hpp"
#include "support/nats_cluster.hpp"
#include "support/private_network.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace varlo::agent {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::NatsClient;
using testing::NatsClusterNode;
using testing::TempDir;

const std::string kQuery = "SELECT ID FROM X1_sys.dbo.Firma";
const std::string kPong = R"({"status":"ok","result":"pong"})";

nlohmann::json dataSet() {
  return {testing::ResultFor(kQuery, {{{"name", "ID"}, {"type", "int"}}}, {{1}, {2}})};
}

// A message as the central server's code sees it: the customer its subject
// names (written by the server's import mapping), if any.
struct Seen {
  std::string subject, data, customer;
};

// Collects the messages on a subject.
class Tap {
 public:
  Tap(natsConnection* nc, const std::string& subject) {
    natsConnection_Subscribe(&sub_, nc, subject.c_str(), onMessage, this);
    natsConnection_Flush(nc);
  }
  ~Tap() { natsSubscription_Destroy(sub_); }

  std::optional<Seen> Next(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, timeout, [&] { return !seen_.empty(); })) return std::nullopt;
    auto m = std::move(seen_.front());
    seen_.pop_front();
    return m;
  }
  // Waits for a message whose data contains `text`; returns it.
  std::optional<Seen> WaitFor(const std::string& text) {
    while (auto m = Next()) {
      if (m->data.find(text) != std::string::npos) return m;
    }
    return std::nullopt;
  }

 private:
  static void onMessage(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
    auto* self = static_cast<Tap*>(closure);
    Seen s{natsMsg_GetSubject(msg), std::string(natsMsg_GetData(msg), natsMsg_GetDataLength(msg)), ""};
    if (const auto sender = central::SenderOf(s.subject)) s.customer = sender->customer;
    natsMsg_Destroy(msg);
    {
      std::lock_guard lock(self->mu_);
      self->seen_.push_back(std::move(s));
    }
    self->cv_.notify_all();
  }

  natsSubscription* sub_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Seen> seen_;
};

// Publishes `payload` on `subject` through `nc` with the given headers.
void publishWithHeaders(natsConnection* nc, const std::string& subject, const std::string& payload,
                        const std::vector<std::pair<std::string, std::string>>& headers,
                        const std::string& reply = "") {
  natsMsg* msg = nullptr;
  natsMsg_Create(&msg, subject.c_str(), reply.empty() ? nullptr : reply.c_str(), payload.data(),
                 static_cast<int>(payload.size()));
  for (const auto& [name, value] : headers) natsMsgHeader_Add(msg, name.c_str(), value.c_str());
  natsConnection_PublishMsg(nc, msg);
  natsMsg_Destroy(msg);
  natsConnection_Flush(nc);
}

// A folder as NatsClient takes an identity from: ca.pem, client-cert.pem and
// client-key.pem, made from a customer's folder (client.pem holds both).
fs::path identityFolder(const fs::path& customer, const fs::path& into) {
  fs::create_directories(into);
  fs::copy_file(customer / "ca.pem", into / "ca.pem", fs::copy_options::overwrite_existing);
  fs::copy_file(customer / "client.pem", into / "client-cert.pem", fs::copy_options::overwrite_existing);
  fs::copy_file(customer / "client.pem", into / "client-key.pem", fs::copy_options::overwrite_existing);
  return into;
}

class CentralLayoutTest : public ::testing::Test {
 protected:
  // Writes the layout for `hosts` with customers a (party-a) and b
  // (party-b), starts a node per host and B's agent on `agentNode`.
  void start(const std::string& hosts, std::size_t agentNode = 0) {
    if (const auto why = testing::EnterPrivateNetwork(); !why.empty()) GTEST_SKIP() << why;
    std::ostringstream out;
    ASSERT_TRUE(central::Init(dir(), hosts, "127.0.0.1:1", out));
    for (const char* c : {"a", "b"}) ASSERT_TRUE(central::AddCustomer(dir(), c, out));
    ASSERT_TRUE(central::AddParty(dir(), "a", "party-a", out));
    ASSERT_TRUE(central::AddParty(dir(), "b", "party-b", out));
    ASSERT_TRUE(central::WriteNatsConfig(dir(), out));
    std::stringstream list(hosts);
    for (std::string host; std::getline(list, host, ',');) {
      nodes.push_back(std::make_unique<NatsClusterNode>(dir() / "nats", static_cast<int>(nodes.size() + 1), host));
    }

    auto deployment = config::LoadDeployment(dir() / "customers" / "b" / "deployment.json");
    ASSERT_TRUE(deployment) << deployment.error().message;
    config::SetDeployment(*deployment);
    auto cipher = crypto::CreateCipher(deployment->storagePassphrase, deployment->storageSalt);
    ASSERT_TRUE(config::InitStorage(work.path(), *cipher));
    sql = testing::StartSqlServer(dataSet());
    agentUrl = nodes[agentNode]->url();
    serve("party-b");
  }

  // B's agent serving its instance under `party`.
  void serve(const std::string& party) {
    auto instance = testing::InstanceFor(*sql);
    instance.PartyID = party;
    auto connection = CreateSqlConnection(instance);
    ASSERT_TRUE(connection) << connection.error().message;
    auto shared = std::make_shared<SqlConnection>(std::move(*connection));
    auto ep = CreateEndpoint({agentUrl}, instance.Type, party, shared);
    ASSERT_TRUE(ep) << ep.error().message;
    setupRPCHandlers(**ep, shared, instance);
    setupCommonRPCHandlers(*ep, instance, stop);
    endpoints.push_back(*ep);
  }

  void TearDown() override {
    stop.Raise();
    for (auto& ep : endpoints) (void)ep->Close();
    joinCommonRPCTasks();
  }

  fs::path dir() const { return folder.path() / "central"; }
  fs::path customerA() { return identityFolder(dir() / "customers" / "a", folder.path() / "identity-a"); }
  std::string hashOf(const std::string& party) const {
    return *crypto::GenerateEndpointHash(party, config::CurrentDeployment().endpointHashTable);
  }

  void reloadAll() {
    std::ostringstream out;
    ASSERT_TRUE(central::WriteNatsConfig(dir(), out));
    for (auto& node : nodes) node->Reload();
  }

  // Checks what the central identity on `centralNode` and customer A's
  // identity on `aNode` get.
  void checkIsolation(std::size_t centralNode, std::size_t aNode);

  TempDir folder, work;
  std::vector<std::unique_ptr<NatsClusterNode>> nodes;
  std::unique_ptr<testing::TdsTestServer> sql;
  std::string agentUrl;
  std::vector<std::shared_ptr<Endpoint>> endpoints;
  StopSignal stop;
};

void CentralLayoutTest::checkIsolation(std::size_t centralNode, std::size_t aNode) {
  NatsClient central(nodes[centralNode]->url(), dir() / "central");
  NatsClient a(nodes[aNode]->url(), customerA());
  const auto map = central::LoadPartyMap(dir());
  ASSERT_TRUE(map);

  // A listens wherever the central server's requests for B could show.
  Tap everything(a.connection(), ">"), inboxes(a.connection(), "_INBOX.>"), partyB(a.connection(), "rpc.party-b.>");
  // The central server hears every customer's events and discover replies.
  Tap events(central.connection(), "FROM.>");
  Tap discovered(central.connection(), central::DiscoverReplyWildcard("test-1"));

  // The central identity gets B's rows, the ping's pong and B's discover
  // reply, all through B's prefix.
  std::optional<std::string> rows;
  for (int i = 0; i < 100 && !rows; ++i) {
    // Across a route the interest of B's agent may take a moment to arrive.
    rows = central.Request("b.rpc.party-b.sql.many", nlohmann::json::array({kQuery}).dump(), std::chrono::seconds(2));
  }
  ASSERT_TRUE(rows);
  EXPECT_THAT(*rows, HasSubstr(R"("status":"ok")"));
  EXPECT_THAT(*rows, HasSubstr(R"("ID":2)"));
  EXPECT_EQ(central.Request(central::PingSubjectFor("b", hashOf("party-b")), ""), kPong);
  {
    natsConnection_PublishRequestString(central.connection(), "endpoint.discover", "_DISCOVER.test-1", "[]");
    natsConnection_Flush(central.connection());
    // The agent answers on the reply subject and announces itself; both
    // arrive under B's name.
    const auto found = discovered.WaitFor(R"("status":"ok")");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->subject, "_DISCOVER.CUSTOMER_b.test-1");
    const auto announced = events.WaitFor(R"("name":"party-b")");
    ASSERT_TRUE(announced);
    EXPECT_EQ(announced->subject, "FROM.CUSTOMER_b.endpoint.online");
    EXPECT_EQ(central::CheckEvent(announced->subject, announced->data, &*map).problem, "");
  }

  // Nothing of the central server's requests for B reached A: a marker A
  // sends itself after them arrives first on every subscription (the server
  // hands a connection its messages in order).
  const std::vector<std::pair<Tap*, std::string>> taps = {
      {&everything, "marker"}, {&inboxes, "_INBOX.marker"}, {&partyB, "rpc.party-b.marker.m"}};
  for (const auto& [tap, marker] : taps) a.Publish(marker, "m");
  for (const auto& [tap, marker] : taps) {
    SCOPED_TRACE(marker);
    bool sawMarker = false;
    while (auto m = tap->Next()) {
      if (m->subject == marker) {
        sawMarker = true;
        break;
      }
      if (m->subject.find("marker") != std::string::npos) continue;
      // The discover goes to every customer by design.
      if (m->subject == "endpoint.discover") continue;
      ADD_FAILURE() << "customer A received " << m->subject << ": " << m->data;
    }
    EXPECT_TRUE(sawMarker);
  }

  // The customer's prefix is the only way: the agent's own subject reaches
  // nobody from the central account, and another customer's prefix reaches
  // that customer (A, which does not answer), never B.
  EXPECT_FALSE(central.Request("rpc.party-b.sql.many", "[]", std::chrono::seconds(1)));
  EXPECT_FALSE(central.Request("a.rpc.party-b.sql.many", "[]", std::chrono::seconds(1)));

  // A's identity gets no reply on B's subjects, in any spelling.
  natsStatus status = NATS_OK;
  for (const std::string& subject :
       {std::string("rpc.party-b.sql.many"), std::string("b.rpc.party-b.sql.many"),
        "rpc." + hashOf("party-b") + ".ping", central::PingSubjectFor("b", hashOf("party-b"))}) {
    EXPECT_FALSE(a.Request(subject, nlohmann::json::array({kQuery}).dump(), std::chrono::seconds(1), &status))
        << subject;
  }

  // What A sends speaking for B's party id arrives under A's name, with or
  // without the header servers in use let a sender forge, given once, twice
  // or hidden in another header's value; the checker rejects each. A's
  // copy of B's own subject reaches nobody.
  const std::string forged = R"({"name":"party-b","type":"pohoda_sk","version":"9.99)";
  const std::string stamp = R"({"acc":"CUSTOMER_b","rtt":1})";
  const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> spellings = {
      {"plain", {}},
      {"one header", {{"Nats-Request-Info", stamp}}},
      {"two headers", {{"Nats-Request-Info", stamp}, {"Nats-Request-Info", stamp}}},
      {"inside another header", {{"X-Note", "x\r\nNats-Request-Info: " + stamp}}},
  };
  int round = 0;
  for (const auto& [name, headers] : spellings) {
    SCOPED_TRACE(name);
    const std::string version = std::to_string(++round);
    publishWithHeaders(a.connection(), "FROM.CUSTOMER_b.endpoint.online", forged + version + "-direct\"}", headers);
    publishWithHeaders(a.connection(), "endpoint.online", forged + version + "\"}", headers);
    publishWithHeaders(a.connection(), "events.update", R"({"endpoint_id":"party-b","v":")" + version + "\"}", headers);
    publishWithHeaders(a.connection(), "_DISCOVER.test-1",
                       R"({"status":"ok","result":{"name":"party-b","v":")" + version + "\"}}", headers);
    // A's two events arrive under A's name; B's own announcements may come
    // between them, A's direct copy of B's subject never does.
    std::set<std::string> fromA;
    while (fromA.size() < 2) {
      const auto m = events.Next();
      ASSERT_TRUE(m);
      EXPECT_THAT(m->data, ::testing::Not(HasSubstr("-direct"))) << m->subject;
      if (m->customer == "b") continue;
      EXPECT_EQ(m->customer, "a") << m->subject;
      EXPECT_THAT(m->data, HasSubstr(version));
      EXPECT_THAT(central::CheckEvent(m->subject, m->data, &*map).problem, HasSubstr("belongs to customer \"b\""));
      fromA.insert(m->subject);
    }
    EXPECT_EQ(fromA, (std::set<std::string>{"FROM.CUSTOMER_a.endpoint.online", "FROM.CUSTOMER_a.events.update"}));
    const auto reply = discovered.Next();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->subject, "_DISCOVER.CUSTOMER_a.test-1");
    EXPECT_THAT(central::CheckEvent(reply->subject, reply->data, &*map).problem,
                HasSubstr("belongs to customer \"b\""));
  }
}

TEST_F(CentralLayoutTest, CustomersAreKeptApartOnOneNode) {
  start("127.0.0.1");
  checkIsolation(0, 0);
}

TEST_F(CentralLayoutTest, CustomersAreKeptApartAcrossTheRoute) {
  // B's agent and A on node 2, the central server on node 1.
  start("127.0.0.1,127.0.0.2", 1);
  checkIsolation(0, 1);
}

// A party id is the central side's bookkeeping: added or removed, it changes
// the public map only, and the central server (varlo-rpc reading the map)
// reaches it at once, with no reload and the connections undisturbed.
TEST_F(CentralLayoutTest, PartyAddedIsReachableWithoutAReload) {
  start("127.0.0.1");
  serve("party-new");
  const std::string rpc = testing::ShellQuote(VARLO_RPC) + " --url " + nodes[0]->url() + " --certs " +
                          testing::ShellQuote((dir() / "central").string()) + " --central " +
                          testing::ShellQuote(dir().string());
  const std::string args = testing::ShellQuote(nlohmann::json::array({kQuery}).dump());
  const auto unknown = testing::RunCommand(rpc + " request party-new sql.many " + args + " 2>&1");
  EXPECT_NE(unknown.exitCode, 0);
  EXPECT_THAT(unknown.output, HasSubstr("not in the party map"));

  NatsClient central(nodes[0]->url(), dir() / "central");
  std::ostringstream out;
  ASSERT_TRUE(central::AddParty(dir(), "b", "party-new", out));
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    const auto rows = testing::RunCommand(rpc + " request party-new sql.many " + args);
    EXPECT_EQ(rows.exitCode, 0) << rows.output;
    EXPECT_THAT(rows.output, HasSubstr(R"("ID":2)"));
    // The central server's own connection, open throughout, too.
    EXPECT_EQ(central.Request(central::PingSubjectFor("b", hashOf("party-new")), ""), kPong);
  }
  const auto ping = testing::RunCommand(rpc + " ping-party party-new");
  EXPECT_EQ(ping.exitCode, 0);
  EXPECT_THAT(ping.output, HasSubstr(kPong));
  EXPECT_THAT(nodes[0]->log(), ::testing::Not(HasSubstr("Reloaded")));
}

// A customer added to (or removed from) a running node takes effect with
// what varlo-central says to do: nats-config, then reload (which reloads
// the node twice and checks the customer). Each new customer is then heard
// (announcement and discover reply under its name) and answers, every time.
TEST_F(CentralLayoutTest, CustomerAddedToARunningNodeIsHeardAndAnswers) {
  if (const auto why = testing::EnterPrivateNetwork(); !why.empty()) GTEST_SKIP() << why;
  std::ostringstream out;
  ASSERT_TRUE(central::Init(dir(), "127.0.0.1", "127.0.0.1:1", out));
  ASSERT_TRUE(central::AddCustomer(dir(), "first", out));
  ASSERT_TRUE(central::WriteNatsConfig(dir(), out));
  NatsClusterNode node(dir() / "nats", 1, "127.0.0.1", "", true);
  NatsClient central(node.url(), dir() / "central");
  Tap events(central.connection(), "FROM.*.endpoint.online");
  const std::string varloCentral = testing::ShellQuote(VARLO_CENTRAL) + " ";

  // The customer's side as its agent behaves: answers its requests and the
  // discover, and announces itself.
  const auto checkCustomer = [&](const std::string& name) {
    SCOPED_TRACE(name);
    NatsClient agent(node.url(), identityFolder(dir() / "customers" / name, folder.path() / ("id-" + name)));
    natsSubscription* serving = nullptr;
    natsConnection_Subscribe(
        &serving, agent.connection(), "rpc.party-x.>",
        [](natsConnection* nc, natsSubscription*, natsMsg* msg, void*) {
          natsConnection_PublishString(nc, natsMsg_GetReply(msg), natsMsg_GetSubject(msg));
          natsMsg_Destroy(msg);
        },
        nullptr);
    natsSubscription* discover = nullptr;
    natsConnection_Subscribe(
        &discover, agent.connection(), "endpoint.discover",
        [](natsConnection* nc, natsSubscription*, natsMsg* msg, void*) {
          natsConnection_PublishString(nc, natsMsg_GetReply(msg), R"({"status":"ok","result":null})");
          natsMsg_Destroy(msg);
        },
        nullptr);
    natsConnection_Flush(agent.connection());
    agent.Publish("endpoint.online", R"({"name":"party-x","customer":")" + name + "\"}");
    const auto online = events.WaitFor("\"customer\":\"" + name + "\"");
    ASSERT_TRUE(online);
    EXPECT_EQ(online->subject, "FROM.CUSTOMER_" + name + ".endpoint.online");
    EXPECT_EQ(central.Request(name + ".rpc.party-x.sql.many", "[]"), "rpc.party-x.sql.many");
    const std::string unique = "u-" + name;
    Tap replies(central.connection(), central::DiscoverReplyWildcard(unique));
    natsConnection_PublishRequestString(central.connection(), "endpoint.discover", ("_DISCOVER." + unique).c_str(), "[]");
    natsConnection_Flush(central.connection());
    bool heard = false;
    while (auto reply = replies.Next()) {
      if (reply->subject == "_DISCOVER.CUSTOMER_" + name + "." + unique) {
        heard = true;
        break;
      }
    }
    EXPECT_TRUE(heard);
    natsSubscription_Destroy(serving);
    natsSubscription_Destroy(discover);
  };

  checkCustomer("first");
  for (int i = 0; i < 10; ++i) {
    const std::string name = "new-" + std::to_string(i);
    ASSERT_TRUE(central::AddCustomer(dir(), name, out));
    EXPECT_THAT(out.str(), HasSubstr("varlo-central reload " + dir().string() + " " + name));
    ASSERT_TRUE(central::WriteNatsConfig(dir(), out));
    const auto reload = testing::RunCommand(varloCentral + "reload " + testing::ShellQuote(dir().string()) + " " + name);
    ASSERT_EQ(reload.exitCode, 0) << reload.output;
    EXPECT_THAT(reload.output, HasSubstr("customer \"" + name + "\" is heard and answers"));
    checkCustomer(name);
  }

  // Removed: its identity is refused. Added again (a new certificate): heard.
  const fs::path oldIdentity = identityFolder(dir() / "customers" / "new-3", folder.path() / "old-new-3");
  ASSERT_TRUE(central::RemoveCustomer(dir(), "new-3", out));
  ASSERT_TRUE(central::WriteNatsConfig(dir(), out));
  ASSERT_EQ(testing::RunCommand(varloCentral + "reload " + testing::ShellQuote(dir().string()) + " new-3").exitCode, 0);
  natsConnection* refused = nullptr;
  EXPECT_NE(NatsClient::Connect(node.url(), oldIdentity, true, &refused), NATS_OK);
  natsConnection_Destroy(refused);
  ASSERT_TRUE(central::AddCustomer(dir(), "new-3", out));
  ASSERT_TRUE(central::WriteNatsConfig(dir(), out));
  const auto readded = testing::RunCommand(varloCentral + "reload " + testing::ShellQuote(dir().string()) + " new-3");
  ASSERT_EQ(readded.exitCode, 0) << readded.output;
  checkCustomer("new-3");
  EXPECT_NE(NatsClient::Connect(node.url(), oldIdentity, true, &refused), NATS_OK);
  natsConnection_Destroy(refused);
  // The customers added before still answer.
  checkCustomer("first");
  checkCustomer("new-0");
}

// A renewed certificate: after nats-config and reload the old one is refused
// (its connection closed too) and the new one is in, with the party ids kept.
TEST_F(CentralLayoutTest, RenewedCertificateReplacesTheOldAfterTheReload) {
  if (const auto why = testing::EnterPrivateNetwork(); !why.empty()) GTEST_SKIP() << why;
  std::ostringstream out;
  ASSERT_TRUE(central::Init(dir(), "127.0.0.1", "127.0.0.1:1", out));
  ASSERT_TRUE(central::AddCustomer(dir(), "a", out));
  ASSERT_TRUE(central::AddParty(dir(), "a", "party-a", out));
  ASSERT_TRUE(central::WriteNatsConfig(dir(), out));
  NatsClusterNode node(dir() / "nats", 1, "127.0.0.1", "", true);
  const fs::path oldIdentity = customerA();
  natsConnection* before = nullptr;
  ASSERT_EQ(NatsClient::Connect(node.url(), oldIdentity, true, &before), NATS_OK);

  ASSERT_TRUE(central::RenewCustomer(dir(), "a", out));
  EXPECT_THAT(out.str(), HasSubstr("next reconnect"));
  ASSERT_TRUE(central::WriteNatsConfig(dir(), out));
  const auto reload = testing::RunCommand(testing::ShellQuote(VARLO_CENTRAL) + " reload " +
                                          testing::ShellQuote(dir().string()) + " a");
  ASSERT_EQ(reload.exitCode, 0) << reload.output;

  natsConnection* after = nullptr;
  EXPECT_NE(NatsClient::Connect(node.url(), oldIdentity, true, &after), NATS_OK);
  natsConnection_Destroy(after);
  EXPECT_NE(natsConnection_FlushTimeout(before, 2000), NATS_OK);
  natsConnection_Destroy(before);
  // The new certificate reaches the same party id's requests.
  NatsClient renewed(node.url(), identityFolder(dir() / "customers" / "a", folder.path() / "renewed-a"));
  Tap requests(renewed.connection(), "rpc.party-a.>");
  NatsClient central(node.url(), dir() / "central");
  central.Publish("a.rpc.party-a.sql.many", "[]");
  const auto got = requests.Next(std::chrono::seconds(5));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->subject, "rpc.party-a.sql.many");
}

// A running agent takes a renewed certificate at its next reconnection: after
// customer renew, nats-config and reload, the old certificate's connection is
// closed, and the agent, whose identity file the renewal replaced, comes back
// with the new one and answers, with no restart.
TEST_F(CentralLayoutTest, RunningAgentTakesTheRenewedCertificateAtItsNextReconnection) {
  start("127.0.0.1");
  NatsClient central(nodes[0]->url(), dir() / "central");
  const std::string ping = central::PingSubjectFor("b", hashOf("party-b"));
  ASSERT_EQ(central.Request(ping, ""), kPong);
  std::ostringstream out;
  ASSERT_TRUE(central::RenewCustomer(dir(), "b", out));
  ASSERT_TRUE(central::WriteNatsConfig(dir(), out));
  reloadAll();
  reloadAll();
  std::optional<std::string> pong;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!pong && std::chrono::steady_clock::now() < deadline) {
    pong = central.Request(ping, "", std::chrono::milliseconds(500));
  }
  EXPECT_EQ(pong, kPong);
}

// varlo-rpc fleet: one discover, then a line per instance: B's with its
// customer, type and version; an instance whose party id the map does not
// hold shown waiting, with the command that adds it; a party id of the map
// that does not answer shown so (and the exit status says so).
TEST_F(CentralLayoutTest, FleetShowsWhoIsOnlineAndWhoWaits) {
  start("127.0.0.1");
  serve("party-unlisted");
  // party-a is customer A's in the map, and nothing serves it.
  const std::string rpc = testing::ShellQuote(VARLO_RPC) + " --url " + nodes[0]->url() + " --certs " +
                          testing::ShellQuote((dir() / "central").string()) + " --central " +
                          testing::ShellQuote(dir().string());
  const auto fleet = testing::RunCommand(rpc + " --wait 2 fleet");
  EXPECT_EQ(fleet.exitCode, 1) << fleet.output;  // party-a did not answer
  EXPECT_THAT(fleet.output, ::testing::ContainsRegex("\nb +party-b +pohoda_sk +[^ ]+ +answered in [0-9]+ ms\n"));
  EXPECT_THAT(fleet.output, ::testing::ContainsRegex("\na +party-a +- +- +not answered\n"));
  EXPECT_THAT(fleet.output, HasSubstr("party-unlisted"));
  EXPECT_THAT(fleet.output,
              HasSubstr("waiting: varlo-central party add " + dir().string() + " b party-unlisted"));
  EXPECT_THAT(fleet.output, HasSubstr("2 instance(s) announced"));
}

TEST_F(CentralLayoutTest, RemovedCustomerIsRefusedAfterAReload) {
  start("127.0.0.1");
  const fs::path identity = customerA();
  natsConnection* before = nullptr;
  ASSERT_EQ(NatsClient::Connect(nodes[0]->url(), identity, true, &before), NATS_OK);

  std::ostringstream out;
  ASSERT_TRUE(central::RemoveCustomer(dir(), "a", out));
  EXPECT_FALSE(fs::exists(dir() / "customers" / "a"));
  reloadAll();

  natsConnection* after = nullptr;
  EXPECT_NE(NatsClient::Connect(nodes[0]->url(), identity, true, &after), NATS_OK);
  natsConnection_Destroy(after);
  // The connection made before the reload no longer gets through either.
  EXPECT_NE(natsConnection_FlushTimeout(before, 2000), NATS_OK);
  natsConnection_Destroy(before);

  // B and the central server carry on.
  NatsClient central(nodes[0]->url(), dir() / "central");
  EXPECT_EQ(central.Request(central::PingSubjectFor("b", hashOf("party-b")), ""), kPong);
}

// A server that tries to join the cluster at node 2's route port from
// 127.0.0.3: only the route certificate and the route credentials together
// get it in; a customer's certificate is refused even with the credentials.
TEST_F(CentralLayoutTest, RoutePortRefusesACustomerCertificate) {
  start("127.0.0.1,127.0.0.2", 1);
  const auto state = nlohmann::json::parse(testing::ReadFile(dir() / "state.json"));
  const std::string password = state["route_password"];
  struct Case {
    std::string name, cert, credentials;
    bool joins;
  };
  const fs::path a = dir() / "customers" / "a" / "client.pem";
  const fs::path route = dir() / "nats" / "route-1-cert.pem", routeKey = dir() / "nats" / "route-1-key.pem";
  const std::vector<Case> cases = {
      {"route certificate and credentials", route.string() + "\"\n    key_file: \"" + routeKey.string(),
       "route:" + password + "@", true},
      {"route certificate without credentials", route.string() + "\"\n    key_file: \"" + routeKey.string(), "", false},
      {"customer certificate with credentials", a.string() + "\"\n    key_file: \"" + a.string(),
       "route:" + password + "@", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir rogueDir;
    testing::WriteFile(rogueDir.path() / "rogue.conf",
                       "server_name: rogue\nlisten: \"127.0.0.3:4222\"\ncluster {\n  name: varlo\n"
                       "  listen: \"127.0.0.3:6222\"\n  routes: [ \"nats-route://" + c.credentials +
                           "127.0.0.2:6222\" ]\n  tls {\n    cert_file: \"" + c.cert + "\"\n    ca_file: \"" +
                           (dir() / "nats" / "route-ca.pem").string() + "\"\n    verify: true\n  }\n}\n");
    const std::size_t before = nodes[1]->log().size();
    NatsClusterNode rogue(rogueDir.path(), 3, "127.0.0.3", "rogue.conf");
    // Either node 2 accepts the route (the newcomer then receives the
    // cluster's subscriptions, B's agent's among them, and logs that it has
    // none of their accounts) or node 2 logs why it refused it.
    bool joined = false, refused = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!joined && !refused && std::chrono::steady_clock::now() < deadline) {
      joined = rogue.log().find("for remote subject \"rpc.party-b.sql.many\"") != std::string::npos;
      const std::string fresh = nodes[1]->log().substr(before);
      refused = fresh.find("Authentication Failure") != std::string::npos ||
                fresh.find("TLS Handshake Failure") != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(joined, c.joins) << nodes[1]->log().substr(before) << "\n--- rogue:\n" << rogue.log();
    if (!c.joins) {
      EXPECT_TRUE(refused) << nodes[1]->log().substr(before);
    }
  }
}

// A customer account keeps the way back for a reply only as long as its
// export's response threshold: a reply later than that is dropped, so the
// threshold must be at least the central server's longest request time-out.
// Shown with the threshold cut to one second.
TEST_F(CentralLayoutTest, ReplyLaterThanTheResponseThresholdIsDropped) {
  start("127.0.0.1");
  const fs::path conf = dir() / "nats" / "nats-1.conf";
  std::string text = testing::ReadFile(conf);
  const std::string threshold = "response_threshold: \"" + std::string(central::kResponseThreshold) + "\"";
  for (auto at = text.find(threshold); at != std::string::npos; at = text.find(threshold)) {
    text.replace(at, threshold.size(), "response_threshold: \"1s\"");
  }
  testing::WriteFile(conf, text);
  nodes[0]->Reload();

  // A stand-in for a slow method in B's account: it answers after the
  // number of milliseconds it is sent.
  NatsClient b(nodes[0]->url(), identityFolder(dir() / "customers" / "b", folder.path() / "identity-b"));
  natsSubscription* slow = nullptr;
  natsConnection_Subscribe(
      &slow, b.connection(), "rpc.party-b.test.slow",
      [](natsConnection* nc, natsSubscription*, natsMsg* msg, void*) {
        const std::string delay(natsMsg_GetData(msg), static_cast<std::size_t>(natsMsg_GetDataLength(msg)));
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(delay)));
        natsConnection_PublishString(nc, natsMsg_GetReply(msg), "late");
        natsMsg_Destroy(msg);
      },
      nullptr);
  natsConnection_Flush(b.connection());
  NatsClient central(nodes[0]->url(), dir() / "central");
  EXPECT_EQ(central.Request("b.rpc.party-b.test.slow", "100", std::chrono::seconds(5)), "late");
  EXPECT_FALSE(central.Request("b.rpc.party-b.test.slow", "2500", std::chrono::seconds(5)));
  natsSubscription_Destroy(slow);
}

// varlo-rpc as the central server: a request reaches the party id through
// its customer, discover replies and events show the customer the subject
// names, and watch rejects A's forgery for B (printed in arrival order).
TEST_F(CentralLayoutTest, RpcToolShowsTheSendingCustomer) {
  start("127.0.0.1");
  const std::string rpc = testing::ShellQuote(VARLO_RPC) + " --url " + nodes[0]->url() + " --certs " +
                          testing::ShellQuote((dir() / "central").string()) + " --central " +
                          testing::ShellQuote(dir().string());
  const auto rows =
      testing::RunCommand(rpc + " request party-b sql.many " + testing::ShellQuote(nlohmann::json::array({kQuery}).dump()));
  EXPECT_EQ(rows.exitCode, 0);
  EXPECT_THAT(rows.output, HasSubstr(R"("ID":2)"));
  // An error reply ends the command with a failure.
  const auto bad = testing::RunCommand(rpc + " request party-b sql.many '[]'");
  EXPECT_EQ(bad.exitCode, 1) << bad.output;
  EXPECT_THAT(bad.output, HasSubstr(R"("status":"error")"));

  const auto discover = testing::RunCommand(rpc + " --wait 2 discover");
  EXPECT_EQ(discover.exitCode, 0);
  EXPECT_THAT(discover.output, HasSubstr(R"(from b {"status":"ok","result":null})"));

  // While watch listens, A forges B's announcement and B announces itself.
  std::atomic<bool> watching = true;
  testing::CommandResult watch;
  std::thread watcher([&] {
    watch = testing::RunCommand(rpc + " --wait 3 watch");
    watching = false;
  });
  NatsClient a(nodes[0]->url(), customerA());
  while (watching) {
    a.Publish("endpoint.online", R"({"name":"party-b","type":"pohoda_sk","version":"9.999"})");
    (void)endpoints.front()->Online();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  watcher.join();
  EXPECT_EQ(watch.exitCode, 0);
  EXPECT_THAT(watch.output, HasSubstr(R"(FROM.CUSTOMER_a.endpoint.online from a REJECTED (party id "party-b" belongs )"
                                      R"(to customer "b", not to customer "a") {"name":"party-b")"));
  EXPECT_THAT(watch.output, HasSubstr(R"(FROM.CUSTOMER_b.endpoint.online from b {"name":"party-b","type":"pohoda_sk")"));
}

}  // namespace
}  // namespace varlo::agent
