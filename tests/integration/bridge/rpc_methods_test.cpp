// The RPC methods of a running instance, called as the central server calls
// them: over a real nats-server with mutual TLS, answered from the TDS test
// server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <latch>

#include "agent/activity.hpp"
#include "agent/instance_status.hpp"
#include "agent/rpc/rpc_handlers.hpp"
#include "agent/sql/accounting_queries.hpp"
#include "agent/sql/company_settings.hpp"
#include "agent/update/update.hpp"
#include "bridge_fixture.hpp"
#include "codec/json_writer.hpp"
#include "codec/value_json.hpp"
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

// One row of a number and a text of 1,000 characters, sent `times` times.
nlohmann::json repeated(const std::string& sql, int times) {
  auto entry = ResultFor(sql, {{{"name", "n"}, {"type", "int"}}, {{"name", "t"}, {"type", "nvarchar"}, {"length", 1000}}},
                         {{7, std::string(1000, 'x')}});
  entry["repeat"] = times;
  return entry;
}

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
      // About 1,010 bytes of JSON per row: 900 rows fit in a 1 MiB reply,
      // 2,100 take twice that.
      repeated("SELECT fits", 900),
      repeated("SELECT twice", 2100),
      {{"sql", "SELECT held"}, {"hold", true}},  // runs until the client cancels it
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

// Every call the central server makes is recorded for the console, newest
// first: the method, the query of an SQL method, the rows, the reply's size
// and the outcome; a failed statement also becomes the instance's last error.
TEST_F(RpcMethodsTest, CallsAreRecordedWithTheirOutcome) {
  ResetInstanceStatuses();
  struct Case {
    std::string method, args;
    std::string query;
    std::optional<std::uint64_t> rows;
    bool ok;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"sql.many", R"(["SELECT ID FROM ##_sys.dbo.Firma"])", "SELECT ID FROM ##_sys.dbo.Firma", 2, true, ""},
      {"sql.many", R"(["SELECT ID FROM ##_sys.dbo.Firma WHERE 1 = 0"])", "SELECT ID FROM ##_sys.dbo.Firma WHERE 1 = 0",
       0, true, ""},
      {"sql.one", R"(["SELECT * FROM nothing"])", "SELECT * FROM nothing", std::nullopt, false,
       "query failed: Invalid object name 'nothing'."},
      {"sql.exec", R"(["UPDATE ##_sys.dbo.Firma SET ICO = ICO"])", "UPDATE ##_sys.dbo.Firma SET ICO = ICO",
       std::nullopt, true, ""},
      {"endpoint.status", "[]", "", std::nullopt, true, ""},
  };
  std::vector<std::size_t> replyBytes;
  for (const auto& c : cases) {
    const auto reply = call(c.method, c.args);
    ASSERT_TRUE(reply) << c.method;
    replyBytes.push_back(reply->size());
  }
  const auto recent = ActivityFor("party-1")->Recent();
  ASSERT_GE(recent.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[cases.size() - 1 - i];
    const CallRecord& r = recent[i];
    EXPECT_EQ(r.method, c.method) << i;
    EXPECT_EQ(r.query, c.query) << c.method;
    EXPECT_EQ(r.rows, c.rows) << c.method << " " << c.query;
    EXPECT_EQ(r.ok, c.ok) << c.method;
    EXPECT_THAT(r.error, HasSubstr(c.error)) << c.method;
    EXPECT_EQ(r.replyBytes, replyBytes[cases.size() - 1 - i]) << c.method;
    EXPECT_GT(r.duration.count(), 0) << c.method;
  }
  // Since the start: the failed statement is counted as an error of its method.
  bool sawOne = false;
  for (const auto& m : ActivityFor("party-1")->Stats()) {
    if (m.method != "sql.one") continue;
    sawOne = true;
    EXPECT_GE(m.errors, 1u);
    EXPECT_GT(m.median.count(), 0);
  }
  EXPECT_TRUE(sawOne);
  const auto status = InstanceStatusOf("party-1");
  ASSERT_TRUE(status);
  EXPECT_THAT(status->lastError, ::testing::StartsWith("sql.one: query failed: Invalid object name 'nothing'."));
}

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

// A statement past the instance's time limit is cancelled at the server (the
// held query ends only on the client's cancel), the call answers an error
// naming the limit and is recorded as such, and the next call of the same
// method is served on a fresh connection.
TEST_F(RpcMethodsTest, AStatementPastTheTimeLimitIsCancelledAtTheServerAndTheNextCallIsServed) {
  connection->SetTimeLimit(std::chrono::milliseconds(200));
  const auto count = [&](const char* kind) {
    const auto requests = bridge->sql->requests();
    return std::count_if(requests.begin(), requests.end(), [&](const nlohmann::json& r) { return r.contains(kind); });
  };
  const struct {
    const char* method;
    const char* reply;
  } cases[] = {
      {"sql.one",
       R"({"status":"error","result":"query failed: the statement was cancelled at the agent's time limit of 0.2 seconds"})"},
      {"sql.many",
       R"({"status":"error","result":"query failed: the statement was cancelled at the agent's time limit of 0.2 seconds"})"},
      {"sql.exec",
       R"({"status":"error","result":"exec failed: the statement was cancelled at the agent's time limit of 0.2 seconds"})"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(call("sql.one", R"(["SELECT ID FROM #sys_Firma WHERE 1 = 0"])"));  // a pooled connection
    bridge->sql->clearLog();
    EXPECT_EQ(call(c.method, R"(["SELECT held"])"), c.reply) << c.method;
    EXPECT_EQ(count("attention"), 1) << c.method;
    const auto recent = ActivityFor("party-1")->Recent();
    ASSERT_FALSE(recent.empty());
    EXPECT_EQ(recent[0].query, "SELECT held");
    EXPECT_FALSE(recent[0].ok);
    EXPECT_THAT(recent[0].error, HasSubstr("cancelled at the agent's time limit of 0.2 seconds")) << c.method;

    EXPECT_EQ(call(c.method, R"(["SELECT ID FROM #sys_Firma WHERE 1 = 0"])"),
              R"({"status":"ok","result":null})")
        << c.method;
    EXPECT_EQ(count("login"), 1) << c.method << ": the cancelled statement's connection was pooled";
  }
}

TEST_F(RpcMethodsTest, ATransactionLeftOpenBySqlExecIsNotSeenByTheNextRequest) {
  EXPECT_EQ(call("sql.exec", R"(["BEGIN TRANSACTION"])"), R"({"status":"ok","result":null})");
  EXPECT_EQ(call("sql.one", R"(["SELECT @@TRANCOUNT"])"), R"({"status":"ok","result":{"":0}})");
  EXPECT_EQ(call("sql.exec", R"(["USE [X1_2023]"])"), R"({"status":"ok","result":null})");
  EXPECT_EQ(call("sql.one", R"x(["SELECT DB_NAME()"])x"), R"({"status":"ok","result":{"":"X1_sys"}})");
  EXPECT_THAT(ReadFile(config::LogsFile()), HasSubstr(": Rolled back a transaction left open by a statement on X1_sys\n"));
}

TEST_F(RpcMethodsTest, ManyStopsAtTheMessagingServersLimit) {
  auto fits = call("sql.many", R"(["SELECT fits"])");
  ASSERT_TRUE(fits);
  EXPECT_LT(fits->size(), 1024u * 1024u);
  auto parsed = nlohmann::json::parse(*fits);
  EXPECT_EQ(parsed["status"], "ok");
  ASSERT_EQ(parsed["result"].size(), 900u);
  EXPECT_EQ(parsed["result"][899], (nlohmann::json{{"n", 7}, {"t", std::string(1000, 'x')}}));

  bridge->sql->clearLog();
  EXPECT_EQ(call("sql.many", R"(["SELECT twice"])"),
            R"({"status":"error","result":"reply too large: more than the messaging server's limit of 1048576 bytes"})");
  // The query was cancelled rather than read to its end.
  EXPECT_THAT(bridge->sql->requests(), ::testing::Contains(nlohmann::json{{"attention", true}}));
  // The connection serves the next request.
  EXPECT_EQ(call("sql.one", R"(["SELECT @@TRANCOUNT"])"), R"({"status":"ok","result":{"":0}})");
}

// The budget of "sql.many" at its edges: a result that fits to the byte is
// sent whole, one byte less refuses it, for rows fetched in blocks and row by
// row alike.
TEST(RowsWithinBudget, AResultExactlyAtTheLimitFitsAndOneByteOverIsRefused) {
  const nlohmann::json bounded = {{{"name", "n"}, {"type", "int"}}, {{"name", "t"}, {"type", "nvarchar"}, {"length", 20}}};
  const nlohmann::json unbounded = {{{"name", "n"}, {"type", "int"}},
                                    {{"name", "t"}, {"type", "nvarchar"}, {"length", "max"}}};
  nlohmann::json rows = nlohmann::json::array();
  for (int i = 0; i < 300; ++i) rows.push_back({i, "row <" + std::to_string(i) + ">"});
  auto server = testing::StartSqlServer({ResultFor("SELECT bounded", bounded, rows),
                                         ResultFor("SELECT unbounded", unbounded, rows),
                                         ResultFor("SELECT one", bounded, {rows[0]}),
                                         ResultFor("SELECT none", bounded, nlohmann::json::array())});
  auto sql = CreateSqlConnection(testing::InstanceFor(*server));
  ASSERT_TRUE(sql) << sql.error().message;
  constexpr std::int64_t kLimit = 4096;
  const std::string tooLarge = ReplyTooLarge(kLimit);
  for (const std::string query : {"SELECT bounded", "SELECT unbounded", "SELECT one"}) {
    SCOPED_TRACE(query);
    auto whole = RowsWithinBudget(*sql, query, ReplyBudget{});
    ASSERT_TRUE(whole) << whole.error().message;
    ASSERT_TRUE(whole->json);
    // The rows as the JSON writer writes the row objects.
    auto reference = sql->Many(query);
    ASSERT_TRUE(reference && reference->has_value());
    std::string expected;
    codec::JsonWriter w(expected);
    w.BeginArray();
    for (Row& row : **reference) ASSERT_TRUE(codec::WriteValue(w, codec::Value(std::move(row))));
    w.EndArray();
    EXPECT_EQ(*whole->json, expected);

    const std::size_t size = whole->json->size();
    const struct {
      std::size_t resultBytes;
      bool fits;
    } edges[] = {{size, true}, {size - 1, false}, {size / 2, false}, {0, false}};
    for (const auto& edge : edges) {
      auto result = RowsWithinBudget(*sql, query, ReplyBudget{edge.resultBytes, kLimit});
      if (edge.fits) {
        ASSERT_TRUE(result) << edge.resultBytes << ": " << result.error().message;
        ASSERT_TRUE(result->json);
        EXPECT_EQ(*result->json, expected) << edge.resultBytes;
      } else {
        ASSERT_FALSE(result) << edge.resultBytes;
        EXPECT_EQ(result.error().message, tooLarge) << edge.resultBytes;
      }
    }
  }
  // No rows: a null result, whatever the budget.
  auto none = RowsWithinBudget(*sql, "SELECT none", ReplyBudget{0, kLimit});
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_FALSE(none->json);
  EXPECT_TRUE(none->value.isNull());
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
  // A CA file that exists: with one left behind by an earlier test, the
  // request would fail at once instead of waiting for the server.
  testing::TempDir dir;
  auto pki = testing::MakeUpdateTestPki(dir / "pki");
  auto options = CurrentUpdateOptions();
  options.caFile = pki.ca();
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

// Resident memory figures of this process, in KiB: "VmRSS" now, "VmHWM" the
// peak since the last ResetPeak.
long memoryKiB(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A result twice the messaging server's limit is refused without being held
// whole: the agent's memory grows by about the limit, not by the result.
TEST(RpcReplyMemory, AResultTwiceTheLimitIsRefusedWithMemoryNearTheLimit) {
  constexpr long kLimit = 8 * 1024 * 1024;
  // About 17 MB of JSON.
  BridgeFixture bridge({repeated("SELECT huge", 17000)}, kLimit);
  const config::TInstance instance = testing::InstanceFor(*bridge.sql);
  auto sql = CreateSqlConnection(instance);
  ASSERT_TRUE(sql) << sql.error().message;
  auto connection = std::make_shared<SqlConnection>(std::move(*sql));
  auto endpoint = CreateEndpoint({bridge.server->url()}, instance.Type, instance.PartyID, connection);
  ASSERT_TRUE(endpoint) << endpoint.error().message;
  setupRPCHandlers(**endpoint, connection, instance);
  NatsClient central(bridge.server->url(), bridge.certs.dir());
  ASSERT_TRUE(central.Request("rpc.party-1.sql.one", R"(["SELECT @@TRANCOUNT"])"));  // warm: one connection open

  resetPeak();
  const long before = memoryKiB("VmRSS");
  const auto reply = central.Request("rpc.party-1.sql.many", R"(["SELECT huge"])", std::chrono::seconds(120));
  const long peak = memoryKiB("VmHWM");
  EXPECT_EQ(reply, R"({"status":"error","result":"reply too large: more than the messaging server's limit of )" +
                       std::to_string(kLimit) + R"( bytes"})");
  ASSERT_GT(before, 0);
  ASSERT_GT(peak, 0);
  const long growthKiB = peak - before;
  std::cout << "[ memory   ] limit " << kLimit / 1024 << " KiB, result about 17000 KiB, resident before " << before
            << " KiB, peak " << peak << " KiB, growth " << growthKiB << " KiB\n";
  ::testing::Test::RecordProperty("peak_growth_kib", std::to_string(growthKiB));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Freed blocks stay resident under AddressSanitizer's quarantine, and
  // ThreadSanitizer keeps shadow memory for every byte touched, so the
  // figure means something only in an ordinary build.
  EXPECT_LT(growthKiB, 2 * kLimit / 1024);
#endif
}

}  // namespace
}  // namespace varlo::agent
