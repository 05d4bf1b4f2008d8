// The endpoint against a real nats-server with TLS and client certificates.
#include "agent/endpoint/endpoint.hpp"

#include "agent/endpoint/call_pool.hpp"
#include "agent/endpoint/connection_events.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <new>
#include <stdexcept>
#include <thread>

#include "certs/certs.hpp"
#include "config/deployment.hpp"
#include "config/log.hpp"
#include "config/storage.hpp"
#include "crypto/endpoint_hash.hpp"
#include "support/nats_client.hpp"
#include "support/nats_server.hpp"
#include "support/run_command.hpp"

namespace varlo::agent {
namespace {

using ::testing::HasSubstr;
using varlo::testing::NatsClient;
using varlo::testing::NatsServer;
using varlo::testing::ReadFile;
using varlo::testing::TempDir;
using varlo::testing::TestCertificates;
using varlo::testing::WriteFile;

class EndpointTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certs_ = new TestCertificates();
    server_ = new NatsServer(certs_->dir(), 64 * 1024);
    auto deployment = config::LoadDeployment(certs_->dir() / "deployment.json");
    ASSERT_TRUE(deployment) << deployment.error().message;
    config::SetDeployment(*deployment);
    storageDir_ = new TempDir();
    ASSERT_TRUE(config::InitStorage(storageDir_->path(), *crypto::CreateCipher("endpoint-tests!", deployment->storageSalt)));
  }
  static void TearDownTestSuite() {
    delete server_;
    delete certs_;
    delete storageDir_;
  }

  std::shared_ptr<Endpoint> create(const std::string& party = "Firma, s.r.o.") {
    auto ep = CreateEndpoint({server_->url()}, "pohoda_sk", party, nullptr);
    EXPECT_TRUE(ep) << ep.error().message;
    return ep ? *ep : nullptr;
  }
  std::string hashOf(const std::string& party) {
    return *crypto::GenerateEndpointHash(party, config::CurrentDeployment().endpointHashTable);
  }

  static TestCertificates* certs_;
  static NatsServer* server_;
  static TempDir* storageDir_;
};
TestCertificates* EndpointTest::certs_ = nullptr;
NatsServer* EndpointTest::server_ = nullptr;
TempDir* EndpointTest::storageDir_ = nullptr;

TEST_F(EndpointTest, ClientWithoutCertificateIsRefused) {
  natsConnection* nc = nullptr;
  EXPECT_NE(NatsClient::Connect(server_->url(), certs_->dir(), false, &nc), NATS_OK);
  natsConnection_Destroy(nc);
}

TEST_F(EndpointTest, PingOnTheHashOnlyAndMethodsOnThePartyIdOnly) {
  auto ep = create("Shop-Zero");
  ASSERT_TRUE(ep);
  ASSERT_TRUE(ep->Event("echo", [](const codec::List& args) -> Result<codec::Value> { return codec::Value(args); }));
  NatsClient central(server_->url(), certs_->dir());
  const std::string hash = hashOf("Shop-Zero");
  EXPECT_EQ(ep->hash(), hash);

  EXPECT_EQ(central.Request("rpc." + hash + ".ping", "ignored, not JSON"), R"({"status":"ok","result":"pong"})");
  EXPECT_EQ(central.Request("rpc.Shop-Zero.echo", "[7]"), R"({"status":"ok","result":[7]})");

  natsStatus status = NATS_OK;
  EXPECT_FALSE(central.Request("rpc.Shop-Zero.ping", "[]", std::chrono::seconds(5), &status));
  EXPECT_EQ(status, NATS_NO_RESPONDERS);
  EXPECT_FALSE(central.Request("rpc." + hash + ".echo", "[]", std::chrono::seconds(5), &status));
  EXPECT_EQ(status, NATS_NO_RESPONDERS);
}

TEST_F(EndpointTest, DispatchRepliesAndErrors) {
  auto ep = create("shop-1");
  ASSERT_TRUE(ep);
  std::promise<void> ranWithoutReply;
  std::atomic<int> calls{0};
  ASSERT_TRUE(ep->Event("echo", [&](const codec::List& args) -> Result<codec::Value> {
    if (++calls == 3) ranWithoutReply.set_value();
    return codec::Value(args);
  }));
  ASSERT_TRUE(ep->Event("fail", [](const codec::List&) -> Result<codec::Value> { return Fail("query required"); }));
  ASSERT_TRUE(ep->Event("big", [](const codec::List&) -> Result<codec::Value> {
    return codec::Value(std::string(100 * 1024, 'x'));
  }));
  NatsClient central(server_->url(), certs_->dir());

  EXPECT_EQ(central.Request("rpc.shop-1.echo", R"([1.5,"<a>",{"__date__":"2024-03-01T10:00:00.500+01:00"}])"),
            R"({"status":"ok","result":[1.5,"\u003ca\u003e","2024-03-01T10:00:00.5+01:00"]})");
  EXPECT_EQ(central.Request("rpc.shop-1.echo", "null"), R"({"status":"ok","result":[]})");
  EXPECT_EQ(central.Request("rpc.shop-1.fail", "[]"), R"({"status":"error","result":"query required"})");

  // An empty payload never reaches the handler and gets no reply.
  EXPECT_EQ(central.Request("rpc.shop-1.echo", "", std::chrono::milliseconds(500)), std::nullopt);
  EXPECT_EQ(central.Request("rpc.shop-1.echo", "{}", std::chrono::milliseconds(500)), std::nullopt);

  // A publication without reply subject still runs the method.
  central.Publish("rpc.shop-1.echo", "[]");
  ASSERT_EQ(ranWithoutReply.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

  auto big = central.Request("rpc.shop-1.big", "[]");
  ASSERT_TRUE(big);
  EXPECT_THAT(*big, ::testing::StartsWith(R"({"status":"error","result":"reply too large: )"));
  EXPECT_THAT(*big, HasSubstr("65536"));
}

TEST_F(EndpointTest, WhatEscapesAHandlerBecomesAnErrorReply) {
  auto ep = create("shop-throws");
  ASSERT_TRUE(ep);
  const struct {
    const char* method;
    std::function<void()> fault;
    const char* reply;
  } cases[] = {
      {"alloc", [] { throw std::bad_alloc(); }, R"({"status":"error","result":"internal error: out of memory"})"},
      {"runtime", [] { throw std::runtime_error("boom"); }, R"({"status":"error","result":"internal error: boom"})"},
      {"other", [] { throw 42; }, R"({"status":"error","result":"internal error"})"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(ep->Event(c.method, [fault = c.fault](const codec::List&) -> Result<RpcResult> {
      fault();
      return RpcResult(nullptr);
    }));
  }
  NatsClient central(server_->url(), certs_->dir());
  for (const auto& c : cases) {
    EXPECT_EQ(central.Request(std::string("rpc.shop-throws.") + c.method, "[]"), c.reply) << c.method;
  }
  // The process and the subscriptions live on.
  EXPECT_EQ(central.Request(std::string("rpc.shop-throws.alloc"), "[]"), cases[0].reply);
}

TEST_F(EndpointTest, ABudgetedMethodIsToldWhatItsResultMayTake) {
  auto ep = create("shop-budget");
  ASSERT_TRUE(ep);
  ASSERT_TRUE(ep->EventWithBudget("size", [](const codec::List&, const ReplyBudget& budget) -> Result<RpcResult> {
    // The largest result that fits: a text of budget - 2 bytes (its quotes).
    return RpcResult(codec::Value(std::string(budget.resultBytes - 2, 'x')));
  }));
  NatsClient central(server_->url(), certs_->dir());
  auto reply = central.Request("rpc.shop-budget.size", "[]");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->size(), 64u * 1024u) << "exactly the server's limit";
  EXPECT_THAT(*reply, ::testing::StartsWith(R"({"status":"ok","result":"xxx)"));
}

TEST(SplitServerList, CommaSeparatedURLsInTheirOrder) {
  using List = std::vector<std::string>;
  const std::vector<std::pair<std::string, List>> cases = {
      {"nats://a:4222", {"nats://a:4222"}},
      {"nats://a:4222,nats://b:4222", {"nats://a:4222", "nats://b:4222"}},
      {" nats://a:4222 ,\tnats://b:4222 , ", {"nats://a:4222", "nats://b:4222"}},
      {"nats://a:4222,,nats://b:4222", {"nats://a:4222", "nats://b:4222"}},
      {"", {}},
      {" , ", {}},
  };
  for (const auto& [text, urls] : cases) EXPECT_EQ(SplitServerList(text), urls) << "\"" << text << "\"";
}

TEST(ShouldLogAttempt, FailingReconnectionsAreLoggedLessAndLessOften) {
  const struct {
    int attempt;
    bool logged;
  } cases[] = {{0, false}, {1, true},     {2, true},     {3, false},    {4, true},     {5, false},
               {8, true},  {1024, true},  {1025, false}, {1799, false}, {1800, true},  {2048, false},
               {3600, true}, {3601, false}};
  for (const auto& c : cases) EXPECT_EQ(ShouldLogAttempt(c.attempt), c.logged) << c.attempt;
}

TEST_F(EndpointTest, AnnouncesAndClosesOnce) {
  NatsClient central(server_->url(), certs_->dir());
  auto& online = central.Watch("endpoint.online");
  auto& offline = central.Watch("endpoint.offline");
  auto ep = create("shop-2");
  ASSERT_TRUE(ep);
  ASSERT_TRUE(ep->Online());
  EXPECT_EQ(online.Next(), R"({"name":"shop-2","type":"pohoda_sk","version":"1.000"})");

  ASSERT_TRUE(ep->Offline());
  EXPECT_EQ(offline.Next(), R"({"name":"shop-2","type":"pohoda_sk","version":"1.000"})");
  // After the notice the endpoint still answers.
  EXPECT_TRUE(central.Request("rpc." + ep->hash() + ".ping", ""));

  EXPECT_TRUE(ep->Close());
  EXPECT_EQ(offline.Next(), R"({"name":"shop-2","type":"pohoda_sk","version":"1.000"})");
  EXPECT_TRUE(ep->Close());
  central.Publish("endpoint.offline", "sentinel");
  EXPECT_EQ(offline.Next(), "sentinel") << "the second Close published nothing";
  natsStatus status;
  EXPECT_FALSE(central.Request("rpc." + ep->hash() + ".ping", "", std::chrono::seconds(5), &status));
}

TEST_F(EndpointTest, ALongCallHoldsUpNoOtherCallAndCallsLeftWhenItClosesAreDropped) {
  // Many subscriptions on two endpoints share the messaging client's few
  // delivery threads; one call that takes long must not hold up the others.
  auto slow = create("shop-slow");
  auto other = create("shop-other");
  ASSERT_TRUE(slow && other);
  std::promise<void> holding;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> afterHold{0};
  ASSERT_TRUE(slow->Event("hold", [&, released](const codec::List& args) -> Result<codec::Value> {
    if (!args.empty()) {  // the second call: queued behind the first
      ++afterHold;
      return codec::Value("second");
    }
    holding.set_value();
    released.wait();
    return codec::Value("held");
  }));
  constexpr int kMethods = 6;
  for (const auto& ep : {slow, other}) {
    for (int i = 0; i < kMethods; ++i) {
      ASSERT_TRUE(ep->Event(std::string("m").append(std::to_string(i)), [](const codec::List& args) -> Result<codec::Value> {
        return codec::Value(args);
      }));
    }
  }
  NatsClient central(server_->url(), certs_->dir());
  central.Publish("rpc.shop-slow.hold", "[]");
  ASSERT_EQ(holding.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

  for (const std::string party : {"shop-slow", "shop-other"}) {
    EXPECT_EQ(central.Request("rpc." + hashOf(party) + ".ping", ""), R"({"status":"ok","result":"pong"})") << party;
    for (int i = 0; i < kMethods; ++i) {
      const std::string subject = "rpc." + party + ".m" + std::to_string(i);
      EXPECT_EQ(central.Request(subject, std::string("[").append(std::to_string(i)).append("]")),
                std::string(R"({"status":"ok","result":[)").append(std::to_string(i)).append("]}"))
          << subject << " answered while another call runs";
    }
  }

  // A second call of the held method waits behind the first (the ping after
  // it has given its delivery a head start); the endpoint closes meanwhile:
  // the waiting call never runs.
  central.Publish("rpc.shop-slow.hold", "[2]");
  EXPECT_TRUE(central.Request("rpc." + hashOf("shop-slow") + ".ping", ""));
  EXPECT_TRUE(slow->Close());
  release.set_value();
  HandlerPool().WaitIdle();
  EXPECT_EQ(afterHold.load(), 0);
  EXPECT_EQ(central.Request("rpc.shop-other.m0", "[0]"), R"({"status":"ok","result":[0]})");
}

TEST_F(EndpointTest, TheDeploymentCaIsTheOnlyTrustAnchorNotTheSystemStore) {
  // A server whose certificate comes from another authority, one that the
  // system's store holds (OpenSSL's default file, set here); the server
  // itself accepts the agent's client certificate.
  TestCertificates other;
  TempDir serverDir;
  std::filesystem::copy_file(other.dir() / "server-cert.pem", serverDir.path() / "server-cert.pem");
  std::filesystem::copy_file(other.dir() / "server-key.pem", serverDir.path() / "server-key.pem");
  std::filesystem::copy_file(certs_->dir() / "ca.pem", serverDir.path() / "ca.pem");
  NatsServer impostor(serverDir.path());
  const std::string systemStore = (other.dir() / "ca.pem").string();
  ::setenv("SSL_CERT_FILE", systemStore.c_str(), 1);
  ::setenv("SSL_CERT_DIR", systemStore.c_str(), 1);

  // The messaging client trusts what it finds at the default locations.
  auto trusted = CreateEndpoint({impostor.url()}, "pohoda_sk", "shop-store", nullptr);
  ASSERT_TRUE(trusted) << "the default locations are read: " << trusted.error().message;
  (*trusted)->Close();

  certs::PinDefaultTrustToDeploymentCa();
  // Server lists not used before, so that the options are built anew and
  // read the default locations again.
  auto refused = CreateEndpoint({impostor.url(), impostor.url()}, "pohoda_sk", "shop-store", nullptr);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message, HasSubstr("failed to connect to NATS"));
  auto accepted = CreateEndpoint({server_->url(), server_->url()}, "pohoda_sk", "shop-store", nullptr);
  EXPECT_TRUE(accepted) << accepted.error().message;
}

TEST_F(EndpointTest, PartyIdsThatCannotFormASubjectAreRefused) {
  for (const std::string party : {"two words", "a..b", "*", "shop.>", "tab\there", "line\nbreak", " "}) {
    auto ep = CreateEndpoint({server_->url()}, "pohoda_sk", party, nullptr);
    ASSERT_FALSE(ep) << party;
    EXPECT_THAT(ep.error().message, HasSubstr(party)) << party;
  }
  auto missing = CreateEndpoint({}, "pohoda_sk", "x", nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "natsServers, type, and name are required");
}

TEST_F(EndpointTest, ReconnectsAfterServerRestart) {
  auto ep = create("shop-3");
  ASSERT_TRUE(ep);
  server_->Stop();
  server_->Start();
  NatsClient central(server_->url(), certs_->dir());
  // The endpoint reconnects every 2 seconds and restores its subscriptions.
  std::optional<std::string> reply;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!reply && std::chrono::steady_clock::now() < deadline) {
    natsStatus status;
    reply = central.Request("rpc." + ep->hash() + ".ping", "", std::chrono::seconds(1), &status);
    if (!reply && status == NATS_NO_RESPONDERS) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(reply, R"({"status":"ok","result":"pong"})");
}

// Waits until the agent's log satisfies `ready`; false when it did not
// within the time allowed.
bool WaitForLog(const std::function<bool(const std::string&)>& ready,
                std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready(ReadFile(config::LogsFile()))) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The parties whose log holds `line` followed by `detail` on the same line.
std::vector<std::string> PartiesLogged(const std::string& log, const std::vector<std::string>& parties,
                                       const std::string& line, const std::string& detail) {
  std::vector<std::string> found;
  for (const auto& party : parties) {
    const std::string head = line + party;
    for (auto at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
      const std::string rest = log.substr(at + head.size(), log.find('\n', at) - at - head.size());
      if (rest.find(detail) != std::string::npos) {
        found.push_back(party);
        break;
      }
    }
  }
  return found;
}

TEST_F(EndpointTest, AConnectionTheClientClosedByItselfIsMadeAgainAndCloseStaysSafe) {
  // A server of its own, whose connection limit is lowered below the
  // connections it holds: it closes the excess ones with "maximum
  // connections exceeded", an error on which the messaging client closes the
  // connection for good instead of reconnecting.
  NatsServer own(certs_->dir());
  const std::vector<std::string> parties = {"shop-limit-a", "shop-limit-b", "shop-limit-c"};
  std::map<std::string, std::shared_ptr<Endpoint>> endpoints;
  for (const auto& party : parties) {
    auto ep = CreateEndpoint({own.url()}, "pohoda_sk", party, nullptr);
    ASSERT_TRUE(ep) << ep.error().message;
    ASSERT_TRUE((*ep)->Event("echo", [](const codec::List& args) -> Result<codec::Value> { return codec::Value(args); }));
    endpoints[party] = *ep;
  }
  own.Reload("max_connections: 1");
  std::vector<std::string> closed;
  ASSERT_TRUE(WaitForLog([&](const std::string& log) {
    closed = PartiesLogged(log, parties, "Messaging connection closed for ", "maximum connections exceeded");
    return closed.size() == 2;
  })) << "two of the three connections are closed by the client\n" << ReadFile(config::LogsFile());
  const std::string kept = *std::find_if(parties.begin(), parties.end(), [&](const std::string& party) {
    return std::find(closed.begin(), closed.end(), party) == closed.end();
  });

  // Closed while it waits to connect anew (a shutdown, a restart): the
  // endpoint still owns what it marks, and stops trying.
  EXPECT_TRUE(endpoints[closed[0]]->Close());

  // The server takes connections again: the other closed endpoint comes
  // back with its subscriptions, as an instance retried after a failed start.
  own.Reload("");
  NatsClient central(own.url(), certs_->dir());
  for (const auto& party : {closed[1], kept}) {
    std::optional<std::string> reply;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!reply && std::chrono::steady_clock::now() < deadline) {
      natsStatus status;
      reply = central.Request("rpc." + party + ".echo", "[1]", std::chrono::seconds(1), &status);
      if (!reply && status == NATS_NO_RESPONDERS) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(reply, R"({"status":"ok","result":[1]})") << party;
    EXPECT_EQ(central.Request("rpc." + hashOf(party) + ".ping", ""), R"({"status":"ok","result":"pong"})") << party;
  }
  EXPECT_THAT(ReadFile(config::LogsFile()),
              HasSubstr("Messaging connection made again for " + closed[1] + " through " + own.url() + "\n"));
  natsStatus status;
  EXPECT_FALSE(central.Request("rpc." + closed[0] + ".echo", "[1]", std::chrono::seconds(2), &status))
      << "the endpoint closed while it waited stays closed";

  auto& offline = central.Watch("endpoint.offline");
  for (const auto& party : {closed[1], kept}) EXPECT_TRUE(endpoints[party]->Close()) << party;
  std::vector<std::string> notices = {offline.Next().value_or(""), offline.Next().value_or("")};
  std::sort(notices.begin(), notices.end());
  std::vector<std::string> expected;
  for (const auto& party : {closed[1], kept}) {
    expected.push_back(R"({"name":")" + party + R"(","type":"pohoda_sk","version":"1.000"})");
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(notices, expected);
  for (const auto& party : parties) EXPECT_TRUE(endpoints[party]->Close()) << party;
}

// Certificates for the renewal test, made with openssl beside a copy of the
// suite's deployment: a new client certificate from the same CA, a second
// CA with a client certificate of its own, and the test's own identity as
// the central server ("CN=test-central").
void IssueRenewalCertificates(const std::filesystem::path& dir) {
  const std::string script = R"(set -e
cd "$1"
issue() {  # name subject ca
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "$2" -keyout "$1-key.pem" -out "$1.csr" 2>/dev/null
  printf 'extendedKeyUsage=clientAuth\n' > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$3.pem" -CAkey "$3-key.pem" -CAcreateserial -days 30 -extfile "$1.ext" \
    -out "$1-cert.pem" 2>/dev/null
  cat "$1-cert.pem" "$1-key.pem" > "$1.pem"
}
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 -subj "/CN=Second CA" \
  -keyout ca2-key.pem -out ca2.pem -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
issue renewed "/CN=varlo-agent-renewed" ca
issue stranger "/CN=varlo-agent-stranger" ca2
issue central "/CN=test-central" ca
mkdir -p central-dir
cp ca.pem central-dir/ca.pem
cp central-cert.pem central-dir/client-cert.pem
cp central-key.pem central-dir/client-key.pem
)";
  auto r = varlo::testing::RunCommand("bash -c " + varlo::testing::ShellQuote(script) + " issue " +
                                      varlo::testing::ShellQuote(dir.string()));
  if (r.exitCode != 0) throw std::runtime_error("issuing the renewal certificates failed: " + r.output);
}

// A nats-server that maps client certificates to users: only the subjects
// in `users` are let in.
std::string MappedUsers(const std::vector<std::string>& users) {
  std::string text = "authorization {\n  users = [\n";
  for (const auto& user : users) text += "    {user: \"" + user + "\"}\n";
  return text + "  ]\n}\n";
}

// Asks the endpoint's ping until it answers; false when it did not within
// the time allowed.
bool AnswersPing(const NatsServer& server, const std::filesystem::path& centralDir, const std::string& hash) {
  NatsClient central(server.url(), centralDir);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    natsStatus status;
    if (central.Request("rpc." + hash + ".ping", "", std::chrono::seconds(1), &status) ==
        R"({"status":"ok","result":"pong"})") {
      return true;
    }
    if (status == NATS_NO_RESPONDERS) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

std::size_t Occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(EndpointTest, TheIdentityIsReadOnceWhileItsFilesStayUnchanged) {
  TempDir dir;
  std::filesystem::copy(certs_->dir(), dir.path(), std::filesystem::copy_options::recursive);
  IssueRenewalCertificates(dir.path());
  auto deployment = config::LoadDeployment(dir.path() / "deployment.json");
  ASSERT_TRUE(deployment) << deployment.error().message;
  const config::Deployment suiteDeployment = config::CurrentDeployment();
  config::SetDeployment(*deployment);
  struct Restore {
    const config::Deployment& deployment;
    ~Restore() { config::SetDeployment(deployment); }
  } restore{suiteDeployment};
  const auto identityFile = dir.path() / "client.pem";

  auto first = certs::CurrentTLSConfig();
  ASSERT_TRUE(first) << first.error().message;
  auto again = certs::CurrentTLSConfig();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first) << "unchanged files give the same configuration";

  // Rewritten with the same text: still the same configuration.
  WriteFile(identityFile, ReadFile(identityFile));
  EXPECT_EQ(certs::CurrentTLSConfig().value_or(nullptr), *first);

  WriteFile(identityFile, ReadFile(dir.path() / "renewed.pem"));
  auto renewed = certs::CurrentTLSConfig();
  ASSERT_TRUE(renewed) << renewed.error().message;
  EXPECT_NE(*renewed, *first);
  EXPECT_EQ((*renewed)->identityPem, ReadFile(dir.path() / "renewed.pem"));
  EXPECT_EQ((*first)->identityPem, ReadFile(certs_->dir() / "client.pem")) << "what earlier callers hold stays";

  // A key that does not belong to the certificate is refused.
  WriteFile(identityFile, ReadFile(dir.path() / "renewed-cert.pem") + ReadFile(dir.path() / "stranger-key.pem"));
  auto mismatched = certs::CurrentTLSConfig();
  ASSERT_FALSE(mismatched);
  EXPECT_EQ(mismatched.error().message, "tls: private key does not match public key");
}

TEST_F(EndpointTest, NewIdentityFilesBesideARunningAgentAreTakenAtItsNextReconnection) {
  // The agent's deployment is a copy whose identity file the test replaces,
  // as an operator replaces it beside a running agent.
  TempDir dir;
  std::filesystem::copy(certs_->dir(), dir.path(), std::filesystem::copy_options::recursive);
  IssueRenewalCertificates(dir.path());
  auto deployment = config::LoadDeployment(dir.path() / "deployment.json");
  ASSERT_TRUE(deployment) << deployment.error().message;
  const config::Deployment suiteDeployment = config::CurrentDeployment();
  config::SetDeployment(*deployment);
  struct Restore {
    const config::Deployment& deployment;
    ~Restore() { config::SetDeployment(deployment); }
  } restore{suiteDeployment};
  const auto identityFile = dir.path() / "client.pem";
  const auto centralDir = dir.path() / "central-dir";

  NatsServer own(dir.path());
  own.SetClientTrust(dir.path() / "ca.pem", "verify_and_map: true", MappedUsers({"CN=test-central", "CN=varlo-agent"}));
  own.Stop();
  own.Start();
  const std::string party = "shop-renewed";
  auto created = CreateEndpoint({own.url()}, "pohoda_sk", party, nullptr);
  ASSERT_TRUE(created) << created.error().message;
  auto ep = *created;
  ASSERT_TRUE(AnswersPing(own, centralDir, ep->hash()));
  EXPECT_THAT(ReadFile(config::LogsFile()), HasSubstr("Messaging connection made for " + party + " through " + own.url()));

  // A new certificate from the same CA; the server now lets in only that
  // one: the agent is back with it, without being made again.
  WriteFile(identityFile, ReadFile(dir.path() / "renewed.pem"));
  own.Stop();
  own.SetClientTrust(dir.path() / "ca.pem", "verify_and_map: true",
                     MappedUsers({"CN=test-central", "CN=varlo-agent-renewed"}));
  own.Start();
  EXPECT_TRUE(AnswersPing(own, centralDir, ep->hash())) << ReadFile(config::LogsFile());

  // A certificate from a CA the server does not accept: refused at every
  // attempt; then an accepted one again, taken at the next attempt.
  WriteFile(identityFile, ReadFile(dir.path() / "stranger.pem"));
  const std::string failed = "Attempt 1 to connect " + party + " again failed";
  const auto failedBefore = Occurrences(ReadFile(config::LogsFile()), failed);
  own.Stop();
  own.Start();
  ASSERT_TRUE(WaitForLog([&](const std::string& log) { return Occurrences(log, failed) > failedBefore; }))
      << ReadFile(config::LogsFile());
  WriteFile(identityFile, ReadFile(dir.path() / "renewed.pem"));
  EXPECT_TRUE(AnswersPing(own, centralDir, ep->hash())) << ReadFile(config::LogsFile());
  EXPECT_EQ(Occurrences(ReadFile(config::LogsFile()), "TLS identity files changed; connecting " + party + " with them"),
            2u);
  EXPECT_TRUE(ep->Close());
}

}  // namespace
}  // namespace varlo::agent
