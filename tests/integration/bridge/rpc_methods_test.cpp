// The RPC methods of a running instance, called as the central server calls
// them: over a real nats-server with mutual TLS, answered from the TDS test
// server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <latch>

#include "agent/rpc_handlers.hpp"
#include "agent/sql/accounting_queries.hpp"
#include "agent/sql/company_settings.hpp"
#include "agent/update.hpp"
#include "bridge_fixture.hpp"
#include "silent_listener.hpp"
#include "update_server.hpp"

namespace varlo::agent {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::BridgeFixture;
using testing::NatsClient;
using testing::ReadFile;
using testing::ResultFor;
using testing::ErrorFor;
using testing::WriteFile;

const std::string kUsersSent = "SELECT \"IDS\", \"SText\", \"Jmeno\", \"Oddeleni\" FROM X1_sys.dbo.\"USR\"";

nlohmann::json dataSet() {
  const nlohmann::json text = {{"type", "nvarchar"}, {"length", 100}};
  auto col = [&](const char* name, nlohmann::json type) {
    type["name"] = name;
    return type;
  };
  return {
      ResultFor("SELECT 1 AS one, N'Košice' AS city, CAST('2024-03-01T10:00:00.5' AS datetime2) AS at",
                {col("one", {{"type", "int"}}), col("city", text), col("at", {{"type", "datetime2"}, {"scale", 7}})},
                {{1, "Košice", "2024-03-01T10:00:00.5"}}),
      ResultFor("SELECT ID FROM X1_sys.dbo.Firma", {col("ID", {{"type", "int"}})}, {{1}, {2}}),
      ResultFor("SELECT ID FROM X1_sys.dbo.Firma WHERE 1 = 0", {col("ID", {{"type", "int"}})},
                nlohmann::json::array()),
      {{"sql", "UPDATE X1_sys.dbo.Firma SET ICO = ICO"}, {"affected", 2}},
      ErrorFor("SELECT * FROM nothing", 208, "Invalid object name 'nothing'."),
      ResultFor(kUsersSent, {col("IDS", text), col("SText", text), col("Jmeno", text), col("Oddeleni", text)},
                {{"admin", "Správca", nullptr, "IT"}}),
      ResultFor(companySettingsQuery("X1_2023"),
                {col("Settings", {{"type", "varbinary"}, {"length", "max"}})}, nlohmann::json::array()),
  };
}

class RpcMethodsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge = std::make_unique<BridgeFixture>(dataSet());
    instance = testing::InstanceFor(*bridge->sql);
    auto sql = CreateSqlConnection(instance);
    ASSERT_TRUE(sql) << sql.error().message;
    connection = std::make_shared<SqlConnection>(std::move(*sql));
    auto ep = CreateEndpoint({bridge->server->url()}, instance.Type, instance.PartyID, connection);
    ASSERT_TRUE(ep) << ep.error().message;
    endpoint = *ep;
    setupRPCHandlers(*endpoint, connection, instance);
    setupCommonRPCHandlers(endpoint, instance, stop);
    central = std::make_unique<NatsClient>(bridge->server->url(), bridge->certs.dir());
  }

  // As the run loop ends: the stop, the endpoint closed, the tasks joined.
  void TearDown() override {
    stop.Raise();
    if (endpoint) endpoint->Close();
    joinCommonRPCTasks();
  }

  std::optional<std::string> call(const std::string& method, const std::string& args) {
    return central->Request("rpc.party-1." + method, args);
  }

  std::unique_ptr<BridgeFixture> bridge;
  config::TInstance instance;
  std::shared_ptr<SqlConnection> connection;
  std::shared_ptr<Endpoint> endpoint;
  StopSignal stop;
  std::unique_ptr<NatsClient> central;
};

TEST_F(RpcMethodsTest, SqlMethods) {
  struct Case {
    std::string method, args, reply;
  };
  const std::vector<Case> cases = {
      {"sql.one", R"(["SELECT 1 AS one, N'Košice' AS city, CAST('2024-03-01T10:00:00.5' AS datetime2) AS at"])",
       R"({"status":"ok","result":{"at":"2024-03-01T10:00:00.5Z","city":"Košice","one":1}})"},
      {"sql.one", R"(["SELECT ID FROM #sys_Firma WHERE 1 = 0"])", R"({"status":"ok","result":null})"},
      {"sql.many", R"(["  SELECT ID FROM ##_sys.dbo.Firma\n"])",
       R"({"status":"ok","result":[{"ID":1},{"ID":2}]})"},
      {"sql.many", R"(["SELECT ID FROM #sys_Firma WHERE 1 = 0"])", R"({"status":"ok","result":null})"},
      {"sql.exec", R"(["UPDATE #sys_Firma SET ICO = ICO", "ignored"])", R"({"status":"ok","result":null})"},
      {"sql.many", "[]", R"({"status":"error","result":"query required"})"},
      {"sql.one", "[]", R"({"status":"error","result":"query required"})"},
      {"sql.exec", "null", R"({"status":"error","result":"query required"})"},
      {"company.settings", "[]", R"({"status":"error","result":"dbName required"})"},
      {"company.settings", R"(["##_2023"])", R"({"status":"ok","result":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.method, c.args), c.reply) << c.method << " " << c.args;

  // The companies query is not in the data set: the server's error comes back.
  auto companies = call("companies.list", "[]");
  ASSERT_TRUE(companies);
  EXPECT_THAT(*companies, ::testing::StartsWith(R"({"status":"error","result":")"));

  auto failed = call("sql.many", R"(["SELECT * FROM nothing"])");
  ASSERT_TRUE(failed);
  EXPECT_THAT(*failed, ::testing::StartsWith(R"({"status":"error","result":"query failed: )"));
  EXPECT_THAT(*failed, HasSubstr("Invalid object name 'nothing'."));
}

TEST_F(RpcMethodsTest, DiscoverAndStatusPublishTheInstance) {
  auto& online = central->Watch("endpoint.online");
  auto& updates = central->Watch("events.update");
  ASSERT_TRUE(config::ChangeStorage([](config::StorageData& s) {
    s.Identifiers.push_back({"party-1", "12345678", "uid-1"});
    return Ok();
  }));
  EXPECT_EQ(central->Request("endpoint.discover", "[]"), R"({"status":"ok","result":null})");
  EXPECT_EQ(online.Next(), R"({"name":"party-1","type":"pohoda_sk","version":"1.000"})");
  auto update = updates.Next();
  ASSERT_TRUE(update);
  EXPECT_THAT(*update, ::testing::StartsWith(
                           R"({"endpoint_id":"party-1","users":[{"IDS":"admin","SText":"Správca","Jmeno":null,)"));
  EXPECT_THAT(*update, HasSubstr(R"("companies":null)")) << "the companies query is not in the data set";
  EXPECT_THAT(*update, ::testing::EndsWith(R"("uids":[{"party_id":"party-1","company_ico":"12345678","uid":"uid-1"}]})"));

  EXPECT_EQ(call("endpoint.status", "[]"), R"({"status":"ok","result":null})");
  EXPECT_TRUE(updates.Next());
}

TEST_F(RpcMethodsTest, LogsReturnTheLastPieces) {
  std::string lines;
  for (int i = 1; i <= 1000; ++i) lines += "line " + std::to_string(i) + "\n";
  WriteFile(config::LogsFile(), lines);
  auto reply = call("endpoint.logs", "[]");
  ASSERT_TRUE(reply);
  auto parsed = nlohmann::json::parse(*reply);
  EXPECT_EQ(parsed["status"], "ok");
  const std::string text = parsed["result"];
  EXPECT_THAT(text, ::testing::StartsWith("line 602\n"));
  EXPECT_THAT(text, ::testing::EndsWith("line 1000\n"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 399);
}

TEST_F(RpcMethodsTest, RestartRepliesThenGoesOfflineAndRaisesTheStop) {
  auto& offline = central->Watch("endpoint.offline");
  EXPECT_EQ(call("endpoint.restart", "[]"), R"({"status":"ok","result":"restarting"})");
  EXPECT_EQ(offline.Next(), R"({"name":"party-1","type":"pohoda_sk","version":"1.000"})");
  EXPECT_TRUE(stop.WaitFor(std::chrono::seconds(10)));
  EXPECT_TRUE(RestartWasRequested());
  EXPECT_THAT(ReadFile(config::LogsFile()), HasSubstr(": Restarting endpoint...\n"));
}

TEST_F(RpcMethodsTest, UpdateWithNothingNewLogsAndKeepsRunning) {
  testing::TempDir dir;
  auto pki = testing::MakeUpdateTestPki(dir / "pki");
  std::filesystem::create_directories(dir / "www");
  testing::UpdateServer updates(dir / "www", pki);
  updates.SetFile("varlo-agent.version", "7.1\n");
  ASSERT_TRUE(config::ChangeStorage([](config::StorageData& s) {
    s.Version = "7.1";
    return Ok();
  }));
  auto options = CurrentUpdateOptions();
  options.caFile = pki.ca();
  SetUpdateOptions(options);

  EXPECT_EQ(call("endpoint.update", "[]"), R"({"status":"error","result":"server URL required"})");
  EXPECT_EQ(call("endpoint.update", "[\"" + updates.base() + "\"]"),
            R"({"status":"ok","result":"update check initiated"})");
  // The check runs in a task of its own; its outcome is logged.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline &&
         ReadFile(config::LogsFile()).find("No update available") == std::string::npos) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const auto logs = ReadFile(config::LogsFile());
  EXPECT_THAT(logs, HasSubstr(": Update check requested from server...\n"));
  EXPECT_THAT(logs, HasSubstr(": No update available\n"));
  EXPECT_FALSE(stop.Raised());
}

TEST_F(RpcMethodsTest, StopCancelsAnUpdateInProgressAndShutdownJoinsIt) {
  // A server that takes the connection and never answers holds the update
  // task in its request until the stop signal cancels it.
  testing::SilentListener silent;
  auto options = CurrentUpdateOptions();
  options.connectTimeout = std::chrono::minutes(5);
  options.stallTimeout = std::chrono::minutes(5);
  SetUpdateOptions(options);
  EXPECT_EQ(call("endpoint.update", "[\"https://127.0.0.1:" + std::to_string(silent.port()) + "\"]"),
            R"({"status":"ok","result":"update check initiated"})");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!silent.AnyoneConnected() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_THAT(ReadFile(config::LogsFile()), Not(HasSubstr("Update check failed")));

  // Shutdown: the stop, then the join, which returns once the task has ended.
  stop.Raise();
  joinCommonRPCTasks();
  EXPECT_THAT(ReadFile(config::LogsFile()), HasSubstr(": Update check failed: "));
  const auto logsAfterJoin = ReadFile(config::LogsFile());

  // Methods called after the stop start no task.
  EXPECT_EQ(call("endpoint.restart", "[]"), R"({"status":"error","result":"the agent is stopping"})");
  EXPECT_EQ(call("endpoint.update", "[\"https://127.0.0.1:1\"]"),
            R"({"status":"error","result":"the agent is stopping"})");
  endpoint->Close();
  joinCommonRPCTasks();
  EXPECT_EQ(ReadFile(config::LogsFile()).find("Update check failed", logsAfterJoin.size()), std::string::npos);
}

TEST_F(RpcMethodsTest, HandlersRacingCloseFindTheEndpointClosed) {
  // Discover and status publish through the connection that Close clears:
  // calls in flight while the endpoint closes must neither crash nor hang.
  constexpr int kCallers = 4;
  std::atomic<bool> closing{false};
  std::latch answered(kCallers);  // each caller has had one answer
  std::vector<std::jthread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      NatsClient client(bridge->server->url(), bridge->certs.dir());
      for (int n = 0; n < 40 && !closing; ++n) {
        (void)client.Request(i % 2 ? "endpoint.discover" : "rpc.party-1.endpoint.status", "[]");
        if (n == 0) answered.count_down();
      }
    });
  }
  answered.wait();
  closing = true;
  EXPECT_TRUE(endpoint->Close());
  callers.clear();
  EXPECT_FALSE(endpoint->Online()) << "a closed endpoint publishes nothing";
}

}  // namespace
}  // namespace varlo::agent
