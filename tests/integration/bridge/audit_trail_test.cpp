// The audit trail of a running endpoint: every call recorded when it ends,
// and the statement of "sql.exec" on the disk as started before the
// database receives it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "agent/audit/audit.hpp"
#include "agent/audit/trail_files.hpp"
#include "agent/audit/verify.hpp"
#include "agent/endpoint/endpoint.hpp"
#include "agent/rpc/rpc_handlers.hpp"
#include "agent/sql/sql_connection.hpp"
#include "bridge_fixture.hpp"

namespace varlo::agent {
namespace {

using ::testing::HasSubstr;
using testing::BridgeFixture;
using testing::ErrorFor;
using testing::NatsClient;
using testing::ResultFor;

// Queries the test server answers: a two-row result, an error numbered 208, an update of 2 rows,
// and a statement it holds.
nlohmann::json auditDataSet() {
  return {
      ResultFor("SELECT ID FROM X1_sys.dbo.Firma", {{{"name", "ID"}, {"type", "int"}}}, {{1}, {2}}),
      ErrorFor("SELECT * FROM nothing", 208, "Invalid object name 'nothing'."),
      {{"sql", "UPDATE X1_sys.dbo.Firma SET ICO = ICO"}, {"affected", 2}},
      {{"sql", "UPDATE held"}, {"hold", true}},  // runs until the client cancels it
  };
}

class AuditTrailBridgeTest : public ::testing::Test {
 protected:
  // The trail is opened before the endpoint and the handlers exist; the RPC handlers share the SQL
  // connection through `connection`, which lets a test change its time limit.
  void SetUp() override {
    bridge = std::make_unique<BridgeFixture>(auditDataSet());
    audit::TrailOptions options;
    options.folder = audit::TrailFolder(bridge->work.path());
    ASSERT_TRUE(audit::OpenProcessTrail(options));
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

  // The stop signal goes first and the trail is closed last, after the endpoint and the common RPC
  // tasks have ended.
  void TearDown() override {
    stop.Raise();
    if (endpoint) endpoint->Close();
    joinCommonRPCTasks();
    audit::CloseProcessTrail();
  }

  std::filesystem::path folder() const { return audit::TrailFolder(bridge->work.path()); }

  std::vector<audit::AuditRecord> records() const {
    std::vector<audit::AuditRecord> out;
    for (const auto& f : audit::ListDayFiles(folder())) {
      const auto read = audit::ReadLines(f.path);
      for (const auto& line : read->lines) {
        if (auto r = audit::ParseRecordLine(line)) out.push_back(*r);
      }
    }
    return out;
  }

  // Keeps only call ends and statement starts, in trail order, dropping every other event.
  std::vector<audit::AuditRecord> calls() const {
    std::vector<audit::AuditRecord> out;
    for (auto& r : records()) {
      if (r.event == "call" || r.event == "started") out.push_back(r);
    }
    return out;
  }

  std::unique_ptr<BridgeFixture> bridge;
  config::TInstance instance;
  std::shared_ptr<SqlConnection> connection;
  std::shared_ptr<Endpoint> endpoint;
  StopSignal stop;
  std::unique_ptr<NatsClient> central;
};

TEST_F(AuditTrailBridgeTest, EveryCallIsRecordedWhenItEndsWithItsFigures) {
  struct Case {
    std::string subject, args;
    std::string method, text, outcome, detail;
    std::optional<std::uint64_t> rows;
  };
  // The ping goes to the party's endpoint hash rather than its name, yet the record is expected to
  // give partyID "party-1".
  const std::string hash = bridge->hashOf("party-1");
  const std::vector<Case> cases = {
      {"rpc.party-1.sql.many", R"(["SELECT ID FROM ##_sys.dbo.Firma"])", "sql.many",
       "SELECT ID FROM ##_sys.dbo.Firma", "ok", "", 2},
      {"rpc.party-1.sql.one", R"(["SELECT * FROM nothing"])", "sql.one", "SELECT * FROM nothing", "error",
       "query failed: Invalid object name 'nothing'. (SQLSTATE 42S02)", std::nullopt},
      {"rpc.party-1.sql.many", "[]", "sql.many", "", "error", "query required", std::nullopt},
      {"rpc.party-1.endpoint.status", "[]", "endpoint.status", "", "ok", "", std::nullopt},
      {"rpc." + hash + ".ping", "", "ping", "", "ok", "", std::nullopt},
  };
  // Reply sizes as the client saw them, one per case, compared with each record's replyBytes.
  std::vector<std::size_t> replyBytes;
  for (const auto& c : cases) {
    const auto reply = central->Request(c.subject, c.args);
    ASSERT_TRUE(reply) << c.subject;
    replyBytes.push_back(reply->size());
  }
  // Flushed before reading, since the end records are only checked on the disk.
  audit::ProcessTrail()->Flush();
  const auto recorded = calls();
  // One record per case, in the order sent; none of these methods records a start, so each record
  // is a "call" without startedSeq.
  ASSERT_EQ(recorded.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const auto& r = recorded[i];
    SCOPED_TRACE(c.method + " " + c.args);
    EXPECT_EQ(r.event, "call");
    EXPECT_EQ(r.partyID, "party-1");
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.subject, c.subject);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.detail, c.detail);
    EXPECT_EQ(r.rows, c.rows);
    EXPECT_EQ(r.replyBytes, replyBytes[i]);
    ASSERT_TRUE(r.durationMs);
    EXPECT_GE(*r.durationMs, 0.0);
    EXPECT_FALSE(r.startedSeq);
  }
}

TEST_F(AuditTrailBridgeTest, AStatementIsOnTheDiskAsStartedBeforeTheDatabaseReceivesIt) {
  // The held statement ends at the time limit, after the test has looked.
  connection->SetTimeLimit(std::chrono::seconds(2));
  auto reply = std::async(std::launch::async,
                          [&] { return central->Request("rpc.party-1.sql.exec", R"(["UPDATE held"])"); });
  ASSERT_TRUE(bridge->sql->WaitForHeldQuery(std::chrono::seconds(20)));
  // The server holds the statement: the trail's file already has it as
  // started, with no end.
  const auto whileHeld = calls();
  ASSERT_EQ(whileHeld.size(), 1u);
  EXPECT_EQ(whileHeld[0].event, "started");
  EXPECT_EQ(whileHeld[0].method, "sql.exec");
  EXPECT_EQ(whileHeld[0].subject, "rpc.party-1.sql.exec");
  EXPECT_EQ(whileHeld[0].text, "UPDATE held");

  // Waits about two seconds for the time limit set above; its number appears in the reply's text.
  EXPECT_THAT(reply.get().value_or(""), HasSubstr("cancelled at the agent's time limit of 2 seconds"));
  audit::ProcessTrail()->Flush();
  const auto after = calls();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1].event, "call");
  EXPECT_EQ(after[1].outcome, "cancelled");
  // The end is recorded as "cancelled" and points back to its start through startedSeq.
  EXPECT_EQ(after[1].startedSeq, whileHeld[0].seq);

  // A statement that runs: started, then its end pointing back to it.
  EXPECT_EQ(central->Request("rpc.party-1.sql.exec", R"(["UPDATE ##_sys.dbo.Firma SET ICO = ICO"])"),
            R"({"status":"ok","result":null})");
  audit::ProcessTrail()->Flush();
  const auto all = calls();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[2].event, "started");
  EXPECT_EQ(all[3].outcome, "ok");
  EXPECT_EQ(all[3].startedSeq, all[2].seq);
  // The trail with these four records passes VerifyTrail.
  EXPECT_TRUE(audit::VerifyTrail(folder()).ok);
}

}  // namespace
}  // namespace varlo::agent
