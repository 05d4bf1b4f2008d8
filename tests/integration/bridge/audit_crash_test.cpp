// The agent as it runs for real, killed while its statement runs: the audit
// trail keeps the statement as started without an end, and the start that
// the service manager's recovery brings records that the agent had stopped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <future>

#include "agent/audit/audit_record.hpp"
#include "agent/audit/trail_files.hpp"
#include "bridge_fixture.hpp"
#include "platform/service_manager.hpp"
#include "support/private_network.hpp"

namespace varlo::agent {
namespace {

using ::testing::HasSubstr;
using testing::NatsClient;
using testing::RunCommand;
using testing::ShellQuote;

// Collects every parsable record from the trail's day files, file by file in the order
// ListDayFiles gives them and line by line within each, so the newest record is last; lines that
// ParseRecordLine rejects are dropped.
std::vector<audit::AuditRecord> trailRecords(const std::filesystem::path& folder) {
  std::vector<audit::AuditRecord> out;
  for (const auto& f : audit::ListDayFiles(folder)) {
    const auto read = audit::ReadLines(f.path);
    for (const auto& line : read->lines) {
      if (auto r = audit::ParseRecordLine(line)) out.push_back(*r);
    }
  }
  return out;
}

TEST(AuditCrash, AKilledAgentLeavesTheStatementStartedAndTheNextStartRecordsTheStop) {
  // EnterPrivateNetwork returns a reason when it cannot set up the private network, and the test
  // is skipped with that reason.
  if (const auto why = testing::EnterPrivateNetwork(); !why.empty()) GTEST_SKIP() << why;

  testing::TestCertificates certs;  // also the agent's folder
  testing::NatsServer nats(certs.dir(), 1024 * 1024, 4222);
  auto deployment = config::LoadDeployment(certs.dir() / "deployment.json");
  ASSERT_TRUE(deployment);
  config::SetDeployment(*deployment);
  // The test server holds "UPDATE held" without answering, so the statement is still running when
  // the agent is killed.
  auto sql = testing::StartSqlServer(nlohmann::json::array({{{"sql", "UPDATE held"}, {"hold", true}}}));

  testing::TempDir work, registry;
  // Storage is initialised with the deployment's cipher before ChangeStorage writes the instance
  // the agent will serve.
  ASSERT_TRUE(config::InitStorage(certs.dir(), *crypto::CreateCipher(deployment->storagePassphrase,
                                                                      deployment->storageSalt)));
  ASSERT_TRUE(config::ChangeStorage([&](config::StorageData& s) {
    s.Instances = {testing::InstanceFor(*sql)};
    return Ok();
  }));
  std::filesystem::copy_file(AGENT_BINARY, certs.dir() / "agent");
  // Runs one agent command from folder `in`, with the service registry pointed at the test's own
  // folder; stderr is merged into the output.
  auto agent = [&](const std::string& command, const std::filesystem::path& in) {
    return RunCommand("cd " + ShellQuote(in.string()) + " && SERVICE_MANAGER_DIR=" +
                      ShellQuote(registry.path().string()) + " " + ShellQuote((certs.dir() / "agent").string()) +
                      " " + command + " 2>&1");
  };
  ::setenv("SERVICE_MANAGER_DIR", registry.path().c_str(), 1);

  NatsClient central(nats.url(), certs.dir());
  // The watch is opened before install and start so the first announcement cannot be missed.
  auto& online = central.Watch("endpoint.online");
  const std::string meta = R"({"name":"party-1","type":"pohoda_sk","version":"1.000"})";
  ASSERT_EQ(agent("install", work.path()).exitCode, 0);
  ASSERT_EQ(agent("start", work.path()).exitCode, 0);
  ASSERT_EQ(online.Next(std::chrono::seconds(30)), meta);

  // The request runs on its own thread because it blocks while the server holds the statement.
  auto reply = std::async(std::launch::async, [&] {
    return central.Request("rpc.party-1.sql.exec", R"(["UPDATE held"])", std::chrono::seconds(5));
  });
  // Once the server holds the query, the trail's last record is expected to be the statement as
  // started.
  ASSERT_TRUE(sql->WaitForHeldQuery(std::chrono::seconds(20)));
  const auto folder = certs.dir() / "audit";
  auto before = trailRecords(folder);
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(before.back().event, "started");
  EXPECT_EQ(before.back().text, "UPDATE held");
  // Kept to match the restart's stop record and to check that no record ever closes this
  // statement.
  const auto startedSeq = before.back().seq;

  // Killed as a crash would end it; the service manager starts it again.
  auto manager = platform::ConnectServiceManager();
  ASSERT_TRUE(manager);
  auto service = manager->Open("varlo-agent-stage");
  ASSERT_TRUE(service);
  const auto pid = service->Query()->processId;
  ASSERT_GT(pid, 0u);
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  EXPECT_FALSE(reply.get().has_value());  // the call never got its answer
  // A second announcement with the same metadata shows that the service manager has started the
  // agent again.
  EXPECT_EQ(online.Next(std::chrono::seconds(30)), meta);

  const auto after = trailRecords(folder);
  const auto stopped = std::find_if(after.begin(), after.end(),
                                    [](const audit::AuditRecord& r) { return r.event == "agent.stopped"; });
  ASSERT_NE(stopped, after.end());
  EXPECT_THAT(stopped->detail, HasSubstr("the agent had stopped without closing the trail"));
  EXPECT_THAT(stopped->detail,
              HasSubstr("sql.exec of party-1 had started (record " + std::to_string(startedSeq)));
  // No record points back to the started statement, so it stays open in the trail.
  for (const auto& r : after) EXPECT_NE(r.startedSeq, std::optional<std::uint64_t>(startedSeq));

  // Verification runs in the certificates folder, which holds the audit folder.
  const auto verify = agent("audit verify", certs.dir());
  EXPECT_EQ(verify.exitCode, 0) << verify.output;
  EXPECT_THAT(verify.output, HasSubstr("Audit trail verified:"));
  EXPECT_EQ(agent("uninstall", work.path()).exitCode, 0);
  ::unsetenv("SERVICE_MANAGER_DIR");
}

}  // namespace
}  // namespace varlo::agent
