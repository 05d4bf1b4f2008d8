// The site's policy in front of a running instance's RPC methods, called as
// the central server calls them over nats-server with mutual TLS and
// answered by the TDS test server, whose login is scripted for the read-only
// proof.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "agent/activity.hpp"
#include "agent/policy/current_policy.hpp"
#include "agent/policy/policy_gate.hpp"
#include "agent/policy/read_only_proof.hpp"
#include "agent/rpc/rpc_handlers.hpp"
#include "agent/sql/statement_threads.hpp"
#include "agent_log.hpp"
#include "bridge_fixture.hpp"

namespace varlo::agent {
namespace {

using ::testing::HasSubstr;
using testing::BridgeFixture;
using testing::NatsClient;
using testing::ResultFor;

const nlohmann::json kIdColumn = {{{"name", "ID"}, {"type", "int"}}};

nlohmann::json dataSet() {
  return {
      ResultFor("SELECT ID FROM X1_sys.dbo.Firma", kIdColumn, {{1}, {2}}),
      {{"sql", "UPDATE X1_sys.dbo.Firma SET ICO = ICO"}, {"affected", 2}},
      // A read whose batch ends the agent's transaction itself.
      {{"sql", "SELECT ID FROM X1_sys.dbo.Firma; COMMIT"}, {"commits", true}, {"columns", kIdColumn},
       {"rows", {{1}}}},
  };
}

// A login that passes the proof: it reads two databases and may change none.
nlohmann::json readerLogin() {
  return {{"databases", {{"X1_sys", nlohmann::json::object()}, {"X1_2023", {{"roles", {"db_datareader"}}}}}}};
}

class PolicyGateTest : public ::testing::Test {
 protected:
  void start(const nlohmann::json& login, const std::string& policyText) {
    bridge = std::make_unique<BridgeFixture>(nlohmann::json::array());
    bridge->sql = std::make_unique<testing::TdsTestServer>(
        nlohmann::json{{"database", "X1_sys"}, {"queries", dataSet()}, {"login", login}}, testing::kSqlUser,
        testing::kSqlPassword);
    if (!policyText.empty()) testing::WriteFile(config::WorkingDir() / "policy.json", policyText);
    policy::InstallPolicyGate();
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
    bridge->sql->clearLog();
  }

  void TearDown() override {
    stop.Raise();
    if (endpoint) endpoint->Close();
    joinCommonRPCTasks();
    policy::RemovePolicyGate();
  }

  nlohmann::json call(const std::string& method, const std::string& args) {
    auto reply = central->Request("rpc.party-1." + method, args);
    if (!reply) return nullptr;
    return nlohmann::json::parse(*reply);
  }

  std::vector<std::string> sent() const { return bridge->sql->queries(); }

  std::unique_ptr<BridgeFixture> bridge;
  config::TInstance instance;
  std::shared_ptr<SqlConnection> connection;
  std::shared_ptr<Endpoint> endpoint;
  StopSignal stop;
  std::unique_ptr<NatsClient> central;
};

const char* kReadOnly = R"({"version": 1, "access": {"party-1": "read-only"}})";

// Read only with a login that passes the proof: reads answer (inside a
// transaction the agent rolls back), sql.exec is refused before anything
// reaches the server, and both are in the record of the calls.
TEST_F(PolicyGateTest, ReadOnlyWithAProvenLoginReadsAndRefusesExec) {
  start(readerLogin(), kReadOnly);
  const auto rows = call("sql.many", R"(["SELECT ID FROM ##_sys.dbo.Firma"])");
  EXPECT_EQ(rows, nlohmann::json::parse(R"({"status":"ok","result":[{"ID":1},{"ID":2}]})"));
  const auto proof = sent();
  EXPECT_THAT(proof, ::testing::Contains(HasSubstr("/* read-only proof: server */")));
  EXPECT_THAT(proof, ::testing::Contains("USE [X1_2023]"));
  // The read itself, between the guard's statements.
  const auto read = std::find(proof.begin(), proof.end(), "SELECT ID FROM X1_sys.dbo.Firma");
  ASSERT_NE(read, proof.end());
  ASSERT_GE(read - proof.begin(), 1);
  EXPECT_EQ(*(read - 1), "BEGIN TRANSACTION");
  ASSERT_GE(proof.end() - read, 3);
  EXPECT_EQ(*(read + 1), "SELECT @@TRANCOUNT");
  EXPECT_EQ(*(read + 2), "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION");

  bridge->sql->clearLog();
  const auto exec = call("sql.exec", R"(["UPDATE ##_sys.dbo.Firma SET ICO = ICO"])");
  EXPECT_EQ(exec, (nlohmann::json{{"status", "error"},
                                  {"result", "refused by this computer's policy: sql.exec is not allowed on instance "
                                             "party-1 (read only)"}}));
  EXPECT_TRUE(sent().empty());
  // A second read reuses the proof: no new connection was made.
  EXPECT_EQ(call("sql.one", R"(["SELECT ID FROM ##_sys.dbo.Firma"])")["status"], "ok");
  EXPECT_THAT(sent(), ::testing::Not(::testing::Contains(HasSubstr("read-only proof"))));

  const auto recent = ActivityFor("party-1")->Recent();
  ASSERT_GE(recent.size(), 3u);
  EXPECT_EQ(recent[1].method, "sql.exec");
  EXPECT_EQ(recent[1].rule, "read only");
  EXPECT_FALSE(recent[1].ok);
  EXPECT_EQ(recent[2].method, "sql.many");
  EXPECT_TRUE(recent[2].ok);
  EXPECT_TRUE(recent[2].rule.empty());
  EXPECT_TRUE(testing::WaitForLogLine("Refused sql.exec on instance party-1 (rule: read only):", true));
}

// A login that is db_owner in one database: every data call is refused with
// the finding, and nothing but the proof's own batches reaches the server.
TEST_F(PolicyGateTest, ReadOnlyNotEnforcedRefusesEveryDataCall) {
  auto login = readerLogin();
  login["databases"]["X1_2023"] = {{"roles", {"db_owner"}}};
  start(login, kReadOnly);
  const std::string expected =
      "refused by this computer's policy: read only is not enforced: the login is a member of db_owner in database "
      "X1_2023";
  for (const auto& [method, args] : std::vector<std::pair<std::string, std::string>>{
           {"sql.many", R"(["SELECT ID FROM ##_sys.dbo.Firma"])"},
           {"sql.one", R"(["SELECT ID FROM ##_sys.dbo.Firma"])"},
           {"company.settings", R"(["X1_2023"])"},
           {"companies.list", "[]"}}) {
    EXPECT_EQ(call(method, args), (nlohmann::json{{"status", "error"}, {"result", expected}})) << method;
  }
  for (const auto& q : sent()) {
    const bool proofs = q.starts_with("/* read-only proof:") || q.starts_with("USE [");
    EXPECT_TRUE(proofs) << q;
  }
  EXPECT_EQ(ActivityFor("party-1")->Recent()[0].rule, "read only not enforced");
  // The status still answers.
  EXPECT_EQ(call("endpoint.status", "[]")["status"], "ok");
}

// A read whose batch commits by itself: the call fails, its connection is
// discarded, and the escape is logged and noted for the dashboard.
TEST_F(PolicyGateTest, AReadThatEndsTheGuardsTransactionIsAnError) {
  start(readerLogin(), kReadOnly);
  const auto reply = call("sql.many", R"(["SELECT ID FROM ##_sys.dbo.Firma; COMMIT"])");
  EXPECT_EQ(reply["status"], "error");
  EXPECT_THAT(reply["result"].get<std::string>(), HasSubstr("read-only guard escaped"));
  EXPECT_TRUE(policy::GuardEscapedAt("party-1").has_value());
  EXPECT_TRUE(testing::WaitForLogLine("read-only guard escaped on instance party-1:", true));
  // The login is proven again before the next read.
  bridge->sql->clearLog();
  EXPECT_EQ(call("sql.many", R"(["SELECT ID FROM ##_sys.dbo.Firma"])")["status"], "ok");
  EXPECT_THAT(sent(), ::testing::Contains(HasSubstr("/* read-only proof: server */")));
}

// Status only, and the agent-wide settings: each refusal in the reply's
// usual envelope, and nothing of it done.
TEST_F(PolicyGateTest, StatusOnlyAndAgentWideSettings) {
  start(readerLogin(),
        R"({"version": 1, "restart": "refused", "logs": "refused", "update": "refused",
            "access": {"party-1": "status-only"}})");
  const struct {
    const char* method;
    const char* args;
    const char* result;
  } cases[] = {
      {"sql.many", R"(["SELECT 1"])",
       "refused by this computer's policy: sql.many is not allowed on instance party-1 (status only)"},
      {"sql.exec", R"(["SELECT 1"])",
       "refused by this computer's policy: sql.exec is not allowed on instance party-1 (status only)"},
      {"endpoint.restart", "[]",
       "refused by this computer's policy: endpoint.restart is not allowed on this computer (remote restart "
       "refused)"},
      {"endpoint.logs", "[]",
       "refused by this computer's policy: endpoint.logs is not allowed on this computer (logs refused)"},
      {"endpoint.update", R"(["https://127.0.0.1:1"])",
       "refused by this computer's policy: endpoint.update is not allowed on this computer (remote update refused)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.method, c.args), (nlohmann::json{{"status", "error"}, {"result", c.result}})) << c.method;
  }
  EXPECT_TRUE(sent().empty());
  EXPECT_FALSE(stop.Raised());
  EXPECT_EQ(call("endpoint.status", "[]")["status"], "ok");
  EXPECT_FALSE(policy::PeriodicUpdatesAllowed());
}

// A damaged file: data methods refused, the status still answers; a saved
// policy mends it, in force at once.
TEST_F(PolicyGateTest, ADamagedFileFailsClosedUntilAPolicyIsSaved) {
  start(readerLogin(), "{\"version\": 1, \"access\": ");
  EXPECT_EQ(call("sql.many", R"(["SELECT ID FROM ##_sys.dbo.Firma"])"),
            (nlohmann::json{{"status", "error"},
                            {"result", "refused by this computer's policy: sql.many is not allowed while the policy "
                                       "file cannot be read"}}));
  EXPECT_EQ(call("endpoint.status", "[]")["status"], "ok");
  EXPECT_TRUE(testing::WaitForLogLine("The policy file cannot be used", true));
  ASSERT_TRUE(policy::SavePolicy(policy::SitePolicy{}, "the console"));
  EXPECT_EQ(call("sql.many", R"(["SELECT ID FROM ##_sys.dbo.Firma"])")["status"], "ok");
}

// A change written by another process (the command line) is in force in
// the running agent without a restart: the watch reads it.
TEST_F(PolicyGateTest, AChangeOfTheFileIsReadByTheRunningAgent) {
  start(readerLogin(), "");
  EXPECT_EQ(call("sql.exec", R"(["UPDATE ##_sys.dbo.Firma SET ICO = ICO"])")["status"], "ok");
  policy::SitePolicy narrowed;
  narrowed.access["party-1"] = policy::AccessLevel::StatusOnly;
  ASSERT_TRUE(policy::WritePolicyFile(policy::PolicyFile(), narrowed, "HOST\\admin"));
  EXPECT_TRUE(testing::WaitForLogLine("Policy changed by HOST\\admin: access party-1 full -> status-only"));
  EXPECT_EQ(call("sql.exec", R"(["UPDATE ##_sys.dbo.Firma SET ICO = ICO"])")["status"], "error");
}

// A database that stops answering in the middle of the proof (it swallows
// the cancel, as a frozen server would): the proof ends by its batch's
// limit plus the grace all the same, as a verdict of "not enforced", and
// the thread stuck in the driver is left behind, named.
TEST(ReadOnlyProof, ADatabaseThatStopsAnsweringEndsTheProofByItsBound) {
  auto login = readerLogin();
  auto server = std::make_unique<testing::TdsTestServer>(
      nlohmann::json{{"database", "X1_sys"},
                     {"queries", {{{"sql", policy::kProofDatabasesQuery}, {"hold", "swallow"}}}},
                     {"login", login}},
      testing::kSqlUser, testing::kSqlPassword);
  auto sql = CreateSqlConnection(testing::InstanceFor(*server));
  ASSERT_TRUE(sql) << sql.error().message;
  const auto limit = std::chrono::milliseconds(300);
  auto proof = std::async(std::launch::async, [&] { return policy::ProveReadOnly(*sql, limit); });
  // Guards against a hang only: the bound the proof promises with room for
  // a loaded machine.
  ASSERT_EQ(proof.wait_for(limit + RunningStatements::kGrace + std::chrono::seconds(10)), std::future_status::ready)
      << "the proof still waits on the database";
  const auto verdict = proof.get();
  EXPECT_FALSE(verdict.enforced);
  EXPECT_EQ(verdict.reason, "read only is not enforced: the login's databases could not be listed: " +
                                TimeLimitReason(limit));
  const auto left = StatementThreadsLeftBehind();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].what, "a batch on X1_sys");
}

}  // namespace
}  // namespace varlo::agent
