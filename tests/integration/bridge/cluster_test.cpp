// The agent against a real three-node messaging cluster on loopback
// (127.0.0.1, .2 and .3, each on port 4222, routes between them, mutual TLS),
// as the deployment script writes it: failover when the node the agent uses
// goes away, and a start while the first named node is down or not the host
// it claims to be. And the route port itself: a client identity, as every
// customer's machine holds one, gets nothing through it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <iostream>
#include <set>
#include <thread>

#include "agent/registry.hpp"
#include "agent/run.hpp"
#include "agent_log.hpp"
#include "config/deployment.hpp"
#include "config/storage.hpp"
#include "crypto/cipher.hpp"
#include "crypto/endpoint_hash.hpp"
#include "platform/environment.hpp"
#include "sql_server_fixture.hpp"
#include "support/nats_client.hpp"
#include "support/nats_cluster.hpp"
#include "support/nats_server.hpp"
#include "support/private_network.hpp"

namespace varlo::agent {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::LogLines;
using testing::NatsClient;
using testing::NatsClusterNode;
using testing::WaitForLogLine;

constexpr const char* kNodes = "127.0.0.1,127.0.0.2,127.0.0.3";
const std::string kPong = R"({"status":"ok","result":"pong"})";
const std::string kStatusReply = R"({"status":"ok","result":null})";

std::string metaOf(const std::string& party) {
  return R"({"name":")" + party + R"(","type":"pohoda_sk","version":"1.000"})";
}

// Log lines that start with `prefix`.
std::vector<std::string> linesStartingWith(const std::string& prefix) {
  std::vector<std::string> found;
  for (const auto& line : LogLines()) {
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  }
  return found;
}

class ClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto why = testing::EnterPrivateNetwork(); !why.empty()) GTEST_SKIP() << why;
    certs = std::make_unique<testing::TestCertificates>(kNodes);
    auto deployment = config::LoadDeployment(certs->dir() / "deployment.json");
    ASSERT_TRUE(deployment) << deployment.error().message;
    config::SetDeployment(*deployment);
    auto cipher = crypto::CreateCipher(deployment->storagePassphrase, deployment->storageSalt);
    ASSERT_TRUE(config::InitStorage(work.path(), *cipher));
    sql = testing::StartSqlServer(nlohmann::json::array());
    platform::SetEnvironment("server_http", "");
  }

  void TearDown() override {
    stop.Raise();
    if (loop.joinable()) loop.join();
  }

  void storeInstances(const std::vector<std::string>& parties) {
    ASSERT_TRUE(config::ChangeStorage([&](config::StorageData& s) {
      for (const auto& party : parties) {
        auto instance = testing::InstanceFor(*sql);
        instance.PartyID = party;
        s.Instances.push_back(instance);
      }
      return Ok();
    }));
  }

  // Starts the run loop with `servers` as the messaging servers and waits
  // until it waits for the stop signal.
  void runAgainst(const std::string& servers) {
    platform::SetEnvironment("server_nats", servers);
    loop = std::thread([&] { (void)agent::Run(stop); });
    ASSERT_TRUE(WaitForLogLine("Agent running. Waiting for stop signal..."));
  }

  std::unique_ptr<NatsClient> clientOf(const NatsClusterNode& node) {
    return std::make_unique<NatsClient>(node.url(), certs->dir());
  }

  std::string hashOf(const std::string& party) const {
    return *crypto::GenerateEndpointHash(party, config::CurrentDeployment().endpointHashTable);
  }

  // Collects `count` announcements (bounded) as a set of their texts.
  static std::set<std::string> announcements(NatsClient::Inbox& inbox, std::size_t count) {
    std::set<std::string> seen;
    while (seen.size() < count) {
      auto next = inbox.Next(std::chrono::seconds(30));
      if (!next) break;
      seen.insert(*next);
    }
    return seen;
  }

  std::unique_ptr<testing::TestCertificates> certs;
  testing::TempDir work;
  std::unique_ptr<testing::TdsTestServer> sql;
  StopSignal stop;
  std::thread loop;
};

// Both instances reach the central server through the cluster; the node the
// agent uses is stopped; the agent moves to another node, announces its
// instances again and answers; the stopped node comes back and nothing
// changes for the agent. Once with every node named in the deployment, once
// with only the first (the others are learned from the cluster).
class ClusterFailoverTest : public ClusterTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ClusterFailoverTest, TheAgentMovesToAnotherNodeAndAnnouncesItsInstancesAgain) {
  const bool everyNodeNamed = GetParam();
  NatsClusterNode node1(certs->dir(), 1, "127.0.0.1");
  NatsClusterNode node2(certs->dir(), 2, "127.0.0.2");
  NatsClusterNode node3(certs->dir(), 3, "127.0.0.3");
  auto via1 = clientOf(node1), via2 = clientOf(node2);
  auto central = clientOf(node3);
  for (const auto& [from, to] : {std::pair{via1.get(), central.get()}, std::pair{central.get(), via1.get()},
                                 std::pair{via2.get(), central.get()}, std::pair{central.get(), via2.get()}}) {
    ASSERT_TRUE(testing::WaitForRoute(*from, *to)) << "the cluster did not form";
  }
  via1.reset();
  via2.reset();

  storeInstances({"alpha", "beta"});
  auto& online = central->Watch("endpoint.online");
  runAgainst(everyNodeNamed ? config::NatsServerList(config::CurrentDeployment()) : node1.url());
  const std::set<std::string> both = {metaOf("alpha"), metaOf("beta")};
  ASSERT_EQ(announcements(online, 2), both);
  auto answers = [&](NatsClient& client) {
    for (const std::string party : {"alpha", "beta"}) {
      EXPECT_EQ(client.Request("rpc." + hashOf(party) + ".ping", ""), kPong) << party;
      EXPECT_EQ(client.Request("rpc." + party + ".endpoint.status", "[]"), kStatusReply) << party;
    }
  };
  answers(*central);

  const auto stopped = std::chrono::steady_clock::now();
  node1.Stop();
  EXPECT_EQ(announcements(online, 2), both);
  const auto failover = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopped);
  RecordProperty("failover_ms", std::to_string(failover.count()));
  std::cout << "failover (node stopped to both instances announced again): " << failover.count() << " ms\n";
  for (const std::string party : {"alpha", "beta"}) {
    EXPECT_TRUE(WaitForLogLine("Messaging connection lost for " + party, true)) << "it was not on node 1";
    EXPECT_TRUE(WaitForLogLine("Messaging connection restored for " + party + " through nats://127.0.0.", true));
    for (const auto& line : linesStartingWith("Messaging connection restored for " + party)) {
      EXPECT_THAT(line, Not(HasSubstr("127.0.0.1:"))) << "restored through the stopped node";
    }
  }
  answers(*central);

  // The first node returns: calls through it reach the agent over the
  // routes, and the agent's connections are left as they are.
  node1.Start();
  auto back = clientOf(node1);
  ASSERT_TRUE(testing::WaitForRoute(*back, *central, "cluster.probe.again"));
  ASSERT_TRUE(testing::WaitForRoute(*central, *back, "cluster.probe.back"));
  answers(*back);
  answers(*central);
  EXPECT_EQ(linesStartingWith("Messaging connection lost").size(), 2u);
  EXPECT_EQ(online.Next(std::chrono::milliseconds(200)), std::nullopt) << "announced without a failover";
}

INSTANTIATE_TEST_SUITE_P(Nodes, ClusterFailoverTest, ::testing::Bool(), [](const auto& info) {
  return info.param ? "EveryNodeNamed" : "OnlyTheFirstNamed";
});

// The deployment names two nodes and the first cannot be used at start: it
// is down, or its certificate names another host. The instance comes online
// at its first attempt through the second node.
class FirstNodeUnusableTest : public ClusterTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FirstNodeUnusableTest, TheInstanceComesOnlineThroughTheSecond) {
  const bool firstNodeUp = GetParam();
  std::unique_ptr<NatsClusterNode> impostor;
  if (firstNodeUp) {
    // Listening on node 1's address with node 3's certificate, standalone.
    testing::WriteFile(certs->dir() / "impostor-1.conf", R"(listen: 127.0.0.1:4222
tls {
  cert_file: "nats-3-cert.pem"
  key_file: "nats-3-key.pem"
  ca_file: "ca.pem"
  verify: true
}
)");
    impostor = std::make_unique<NatsClusterNode>(certs->dir(), 1, "127.0.0.1", "impostor-1.conf");
  }
  // The second node alone: only a connection through it reaches this client.
  NatsClusterNode node2(certs->dir(), 2, "127.0.0.2");
  auto central = clientOf(node2);
  auto& online = central->Watch("endpoint.online");
  storeInstances({"gamma"});

  runAgainst("nats://127.0.0.1:4222,nats://127.0.0.2:4222");
  EXPECT_EQ(online.Next(), metaOf("gamma"));
  EXPECT_TRUE(WaitForLogLine("Instance started successfully: gamma"));
  EXPECT_TRUE(linesStartingWith("Failed to create endpoint for gamma").empty());
  EXPECT_EQ(central->Request("rpc." + hashOf("gamma") + ".ping", ""), kPong);
  if (impostor) {
    EXPECT_THAT(impostor->log(), HasSubstr("TLS handshake error"));
  }
}

INSTANTIATE_TEST_SUITE_P(FirstNode, FirstNodeUnusableTest, ::testing::Bool(), [](const auto& info) {
  return info.param ? "NamesAnotherHost" : "Down";
});

// What a connection to a node's route port got: it presents the identity in
// `certFile`/`keyFile` (trusting whatever certificate the node shows, as an
// intruder would), introduces itself as a route of the cluster, subscribes
// over the route to every request for an instance and to every reply inbox,
// then reads, calling `meanwhile` between reads, until the node closes the
// connection or `within` has passed (`meanwhile` at most every 100 ms).
struct RouteAttempt {
  std::string received;  // everything the node sent after the handshake
  bool closedByNode = false;
};

RouteAttempt TryRoutePort(const std::string& host, const std::filesystem::path& certFile,
                          const std::filesystem::path& keyFile, const std::function<void()>& meanwhile,
                          std::chrono::milliseconds within = std::chrono::seconds(3)) {
  RouteAttempt attempt;
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(6222);
  inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
  timeval step{0, 200'000};  // bounds every blocking read and write
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &step, sizeof step);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &step, sizeof step);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    throw std::runtime_error("nothing listens on the route port of " + host);
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  if (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    SSL_CTX_free(ctx);
    close(fd);
    throw std::runtime_error("cannot load the identity " + certFile.string());
  }
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  // Route connections start with the TLS handshake, then the node's INFO.
  if (SSL_connect(ssl) == 1) {
    const std::string hello =
        "CONNECT {\"verbose\":false,\"pedantic\":false,\"tls_required\":true,\"name\":\"intruder\","
        "\"cluster\":\"varlo\"}\r\nRS+ $G rpc.>\r\nRS+ $G _INBOX.>\r\nPING\r\n";
    (void)SSL_write(ssl, hello.data(), static_cast<int>(hello.size()));
    const auto deadline = std::chrono::steady_clock::now() + within;
    auto nextCall = std::chrono::steady_clock::now();
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
      if (std::chrono::steady_clock::now() >= nextCall) {
        meanwhile();
        nextCall += std::chrono::milliseconds(100);
      }
      const int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n > 0) {
        attempt.received.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      const int error = SSL_get_error(ssl, n);
      const bool nothingYet = error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE ||
                              (error == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK));
      if (!nothingYet) {
        attempt.closedByNode = true;
        break;
      }
    }
  } else {
    attempt.closedByNode = true;
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  close(fd);
  return attempt;
}

// Two nodes; the central server is connected to the second and sends
// requests for an instance. Someone connects to that node's route port
// with an identity: the cluster's own routes keep working, and the intruder
// gets none of the requests. The route port refuses a client identity (as
// every customer's machine holds one) at the handshake, and refuses even a
// route certificate without the route password.
struct Intruder {
  const char* name;
  const char* certFile;
  const char* keyFile;
};

void PrintTo(const Intruder& intruder, std::ostream* os) { *os << intruder.name; }

class RoutePortTest : public ClusterTest, public ::testing::WithParamInterface<Intruder> {};

TEST_P(RoutePortTest, AnIntruderGetsNoneOfTheCentralServersRequests) {
  const Intruder intruder = GetParam();
  NatsClusterNode node1(certs->dir(), 1, "127.0.0.1");
  NatsClusterNode node2(certs->dir(), 2, "127.0.0.2");
  auto central = clientOf(node2);
  auto other = clientOf(node1);
  ASSERT_TRUE(testing::WaitForRoute(*central, *other)) << "the cluster did not form";
  ASSERT_TRUE(testing::WaitForRoute(*other, *central)) << "the cluster did not form";

  const auto attempt = TryRoutePort("127.0.0.2", certs->dir() / intruder.certFile, certs->dir() / intruder.keyFile,
                                    [&] { central->Publish("rpc.beta.sql.many", R"(["SELECT 1"])"); });
  const std::string excerpt = attempt.received.substr(0, 600);
  EXPECT_EQ(attempt.received.find("rpc.beta"), std::string::npos)
      << "the intruder received the central server's requests: " << excerpt;
  EXPECT_EQ(attempt.received.find("RMSG"), std::string::npos) << excerpt;
  EXPECT_TRUE(attempt.closedByNode) << "the node kept the intruder's route connection; it got: " << excerpt;
  // The cluster's own routes still carry traffic.
  EXPECT_TRUE(testing::WaitForRoute(*central, *other, "cluster.probe.after"));
}

INSTANTIATE_TEST_SUITE_P(
    Identities, RoutePortTest,
    ::testing::Values(Intruder{"ClientIdentity", "client-cert.pem", "client-key.pem"},
                      Intruder{"RouteCertificateWithoutThePassword", "nats-1-route-cert.pem", "nats-1-route-key.pem"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varlo::agent
