// The central side as varlo-central writes it, against real nats-server
// nodes: two customers, a real agent endpoint serving customer B's instance
// from the TDS test server, the central server's identity and a client that
// holds customer A's identity. The central identity reaches B's instance; A's
// identity neither reaches it nor sees the central server's requests, and the
// events it forges arrive stamped with its own account. The nodes listen on
// their fixed ports, so each test runs in a private network namespace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nats/nats.h>
#include <nlohmann/json.hpp>
#include <openssl/ssl.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "agent/rpc/rpc_handlers.hpp"
#include "commands.hpp"
#include "config/deployment.hpp"
#include "config/storage.hpp"
#include "crypto/cipher.hpp"
#include "crypto/endpoint_hash.hpp"
#include "nats_layout.hpp"
#include "sql_server_fixture.hpp"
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

// A message as the central server's code sees it: the account the server
// stamped in the exact "Nats-Request-Info" header, if any.
struct Seen {
  std::string subject, data, account;
  // The account named by a lower-case "nats-request-info" header, which the
  // server leaves as the sender wrote it.
  std::string lowerCaseAccount;
};

// Collects the messages on a subject with their stamped account.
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
    Seen s{natsMsg_GetSubject(msg), std::string(natsMsg_GetData(msg), natsMsg_GetDataLength(msg)), "", ""};
    const auto account = [&](const char* header) {
      const char* info = nullptr;
      if (natsMsgHeader_Get(msg, header, &info) != NATS_OK || info == nullptr) return std::string();
      const auto json = nlohmann::json::parse(info, nullptr, false);
      return json.is_object() && json.contains("acc") && json["acc"].is_string() ? json["acc"].get<std::string>()
                                                                               : std::string();
    };
    s.account = account("Nats-Request-Info");
    s.lowerCaseAccount = account("nats-request-info");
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

  // A listens wherever the central server's requests for B could show.
  Tap everything(a.connection(), ">"), inboxes(a.connection(), "_INBOX.>"), partyB(a.connection(), "rpc.party-b.>");
  Tap events(central.connection(), "endpoint.online");
  Tap updates(central.connection(), "events.update");

  // The central identity gets B's rows, the ping's pong and B's discover reply.
  std::optional<std::string> rows;
  for (int i = 0; i < 100 && !rows; ++i) {
    // Across a route the interest of B's agent may take a moment to arrive.
    rows = central.Request("rpc.party-b.sql.many", nlohmann::json::array({kQuery}).dump(), std::chrono::seconds(2));
  }
  ASSERT_TRUE(rows);
  EXPECT_THAT(*rows, HasSubstr(R"("status":"ok")"));
  EXPECT_THAT(*rows, HasSubstr(R"("ID":2)"));
  EXPECT_EQ(central.Request("rpc." + hashOf("party-b") + ".ping", ""), kPong);
  {
    const std::string reply = std::string(central::kDiscoverPrefix) + ".test-1";
    Tap discovered(central.connection(), reply);

    natsConnection_PublishRequestString(central.connection(), "endpoint.discover", reply.c_str(), "[]");
    natsConnection_Flush(central.connection());
    // The agent answers on the reply subject and announces itself.
    const auto found = discovered.Next();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->data, R"({"status":"ok","result":null})");
    EXPECT_EQ(found->account, "CUSTOMER_b");
    const auto announced = events.WaitFor(R"("name":"party-b")");
    ASSERT_TRUE(announced);
    EXPECT_EQ(announced->account, "CUSTOMER_b");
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

  // A's identity gets no reply on B's subjects.
  natsStatus status = NATS_OK;
  EXPECT_FALSE(a.Request("rpc.party-b.sql.many", nlohmann::json::array({kQuery}).dump(), std::chrono::seconds(1),
                         &status));
  EXPECT_FALSE(a.Request("rpc." + hashOf("party-b") + ".ping", "", std::chrono::seconds(1), &status));

  // A's forged events for B arrive stamped with A's account, also when A
  // sets the header itself (the exact name is replaced; a lower-case copy
  // stays beside it and is not what the central server reads).
  const std::string forged = R"({"name":"party-b","type":"pohoda_sk","version":"9.999"})";
  natsMsg* msg = nullptr;
  natsMsg_Create(&msg, "endpoint.online", nullptr, forged.data(), static_cast<int>(forged.size()));
  natsMsgHeader_Set(msg, "Nats-Request-Info", R"({"acc":"CUSTOMER_b"})");
  natsMsgHeader_Set(msg, "nats-request-info", R"({"acc":"CUSTOMER_b"})");
  natsConnection_PublishMsg(a.connection(), msg);
  natsMsg_Destroy(msg);
  a.Publish("events.update", forged);
  natsConnection_Flush(a.connection());
  const auto online = events.WaitFor("9.999");
  ASSERT_TRUE(online);
  EXPECT_EQ(online->account, "CUSTOMER_a");
  EXPECT_EQ(online->lowerCaseAccount, "CUSTOMER_b");
  const auto update = updates.WaitFor("9.999");
  ASSERT_TRUE(update);
  EXPECT_EQ(update->account, "CUSTOMER_a");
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

TEST_F(CentralLayoutTest, PartyAddedAndReloadedIsReachableWithoutRestartingTheAgent) {
  start("127.0.0.1");
  // B's agent already serves a party id the layout does not have yet, and
  // one that belongs to customer A.
  serve("party-new");
  serve("party-a");
  NatsClient central(nodes[0]->url(), dir() / "central");
  const std::string args = nlohmann::json::array({kQuery}).dump();
  EXPECT_FALSE(central.Request("rpc.party-new.sql.many", args, std::chrono::seconds(1)));
  EXPECT_FALSE(central.Request("rpc.party-a.sql.many", args, std::chrono::seconds(1)));

  std::ostringstream out;
  ASSERT_TRUE(central::AddParty(dir(), "b", "party-new", out));
  reloadAll();
  const auto rows = central.Request("rpc.party-new.sql.many", args);
  ASSERT_TRUE(rows);
  EXPECT_THAT(*rows, HasSubstr(R"("ID":2)"));
  EXPECT_EQ(central.Request("rpc." + hashOf("party-new") + ".ping", ""), kPong);
  // Party A's id still leads to A's account only.
  EXPECT_FALSE(central.Request("rpc.party-a.sql.many", args, std::chrono::seconds(1)));

  // Removed again, it is out of reach after the next reload.
  ASSERT_TRUE(central::RemoveParty(dir(), "party-new", out));
  reloadAll();
  EXPECT_FALSE(central.Request("rpc.party-new.sql.many", args, std::chrono::seconds(1)));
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
  EXPECT_EQ(central.Request("rpc." + hashOf("party-b") + ".ping", ""), kPong);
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
  EXPECT_EQ(central.Request("rpc.party-b.test.slow", "100", std::chrono::seconds(5)), "late");
  EXPECT_FALSE(central.Request("rpc.party-b.test.slow", "2500", std::chrono::seconds(5)));
  natsSubscription_Destroy(slow);
}

// varlo-rpc as the central server: requests work unchanged, discover
// replies arrive under the discover prefix with the sending account, and
// watch shows each event's account and rejects A's forgery for B.
TEST_F(CentralLayoutTest, RpcToolShowsTheSendingAccount) {
  start("127.0.0.1");
  const std::string rpc = testing::ShellQuote(VARLO_RPC) + " --url " + nodes[0]->url() + " --certs " +
                          testing::ShellQuote((dir() / "central").string()) + " --central " +
                          testing::ShellQuote(dir().string());
  const auto rows =
      testing::RunCommand(rpc + " request party-b sql.many " + testing::ShellQuote(nlohmann::json::array({kQuery}).dump()));
  EXPECT_EQ(rows.exitCode, 0);
  EXPECT_THAT(rows.output, HasSubstr(R"("ID":2)"));

  const auto discover = testing::RunCommand(rpc + " --wait 2 discover");
  EXPECT_EQ(discover.exitCode, 0);
  EXPECT_THAT(discover.output, HasSubstr(R"(from CUSTOMER_b {"status":"ok","result":null})"));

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
  EXPECT_THAT(watch.output, HasSubstr(R"(endpoint.online from CUSTOMER_a REJECTED (party id "party-b" belongs to )"
                                      R"(customer "b", not to account CUSTOMER_a) {"name":"party-b")"));
  EXPECT_THAT(watch.output, HasSubstr(R"(endpoint.online from CUSTOMER_b {"name":"party-b","type":"pohoda_sk")"));
}

}  // namespace
}  // namespace varlo::agent
