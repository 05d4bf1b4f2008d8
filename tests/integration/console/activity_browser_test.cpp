// The activity screen in a real browser against the real agent: the agent
// installed and started as a service under the stand-in service manager
// with one running instance, nats-server on its standard port and the TDS
// test server, in a private network namespace. This program makes calls as
// the central server does, through the messaging server; the browser steps
// (activity.test.mjs) then read them on the instance's activity screen.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "config/deployment.hpp"
#include "config/storage.hpp"
#include "crypto/cipher.hpp"
#include "sql_server_fixture.hpp"
#include "support/nats_client.hpp"
#include "support/nats_server.hpp"
#include "support/private_network.hpp"
#include "support/run_command.hpp"

namespace varlo::console {
namespace {

using testing::RunCommand;
using testing::ShellQuote;

constexpr const char* kParty = "activity-1";
// What the central server sends, and what the test server is asked once the
// prefix is put in. The query quotes markup and a password-like text: the
// screen shows both as plain text.
constexpr const char* kRowsQuery = "SELECT ID, Firma FROM ##_sys.dbo.Firma WHERE Firma <> '<b>x</b>' -- pwd=s3cret";
constexpr const char* kRowsSent = "SELECT ID, Firma FROM X1_sys.dbo.Firma WHERE Firma <> '<b>x</b>' -- pwd=s3cret";
constexpr const char* kFailingQuery = "UPDATE ##_sys.dbo.Nothing SET x = 1";
constexpr const char* kFailingSent = "UPDATE X1_sys.dbo.Nothing SET x = 1";

TEST(ConsoleActivityInTheBrowser, CallsOfTheCentralServerAppearOnTheScreen) {
  if (const auto why = testing::EnterPrivateNetwork(); !why.empty()) GTEST_SKIP() << why;

  testing::TestCertificates certs;  // the agent's folder: deployment.json is there
  testing::NatsServer nats(certs.dir(), 1024 * 1024, 4222);
  auto deployment = config::LoadDeployment(certs.dir() / "deployment.json");
  ASSERT_TRUE(deployment);
  const nlohmann::json columns = {{{"name", "ID"}, {"type", "int"}},
                                  {{"name", "Firma"}, {"type", "varchar"}, {"length", 100}}};
  auto sql = testing::StartSqlServer(
      {testing::ResultFor(kRowsSent, columns, {{1, "Alfa s.r.o."}, {2, "Beta a.s."}, {3, "Gama"}}),
       testing::ErrorFor(kFailingSent, 208, "Invalid object name 'X1_sys.dbo.Nothing'.")});

  // The service keeps its storage beside its executable: one running instance.
  auto cipher = crypto::CreateCipher(deployment->storagePassphrase, deployment->storageSalt);
  ASSERT_TRUE(cipher);
  ASSERT_TRUE(config::InitStorage(certs.dir(), *cipher));
  auto instance = testing::InstanceFor(*sql);
  instance.PartyID = kParty;
  ASSERT_TRUE(config::ChangeStorage([&](config::StorageData& s) {
    s.Instances = {instance};
    return Ok();
  }));

  testing::TempDir work, registry, out;
  std::filesystem::copy_file(AGENT_BINARY, certs.dir() / "agent");
  auto agent = [&](const std::string& command) {
    return RunCommand("cd " + ShellQuote(work.path().string()) + " && SERVICE_MANAGER_DIR=" +
                      ShellQuote(registry.path().string()) + " " + ShellQuote((certs.dir() / "agent").string()) +
                      " " + command + " 2>&1");
  };

  testing::NatsClient central(nats.url(), certs.dir());
  auto& online = central.Watch("endpoint.online");
  ASSERT_EQ(agent("install").exitCode, 0);
  ASSERT_EQ(agent("start").exitCode, 0);
  const auto announced = online.Next(std::chrono::seconds(60));
  ASSERT_TRUE(announced) << "the instance did not come online";
  EXPECT_THAT(*announced, ::testing::HasSubstr(kParty));

  // The calls, oldest first.
  const std::string method = std::string("rpc.") + kParty + ".";
  const nlohmann::json rowsArgs = nlohmann::json::array({kRowsQuery});
  const nlohmann::json failingArgs = nlohmann::json::array({kFailingQuery});
  const auto many = central.Request(method + "sql.many", rowsArgs.dump());
  ASSERT_TRUE(many);
  EXPECT_THAT(*many, ::testing::StartsWith(R"({"status":"ok","result":[{)"));
  const auto failed = central.Request(method + "sql.exec", failingArgs.dump());
  ASSERT_TRUE(failed);
  EXPECT_THAT(*failed, ::testing::HasSubstr("Invalid object name"));
  ASSERT_TRUE(central.Request(method + "sql.one", rowsArgs.dump()));
  ASSERT_TRUE(central.Request(method + "endpoint.status", "[]"));

  const std::string screenshots =
      std::getenv("VARLO_SCREENSHOT_DIR") ? std::getenv("VARLO_SCREENSHOT_DIR") : (out / "screenshots").string();
  auto run = RunCommand(
      "cd " + ShellQuote(CONSOLE_BROWSER_DIR) + " && VARLO_CONSOLE_URL=http://127.0.0.1:8642" +
      " VARLO_PARTY=" + ShellQuote(kParty) + " VARLO_ROWS_QUERY=" + ShellQuote(kRowsQuery) +
      " VARLO_FAILING_QUERY=" + ShellQuote(kFailingQuery) + " VARLO_MANY_REPLY_BYTES=" +
      std::to_string(many->size()) + " VARLO_SCREENSHOT_DIR=" + ShellQuote(screenshots) + " timeout 300 " +
      ShellQuote(NODE_PROGRAM) + " --test --test-concurrency=1 activity.test.mjs 2>&1");
  EXPECT_EQ(run.exitCode, 0) << run.output;

  // The query is shown to the console's administrators, never logged.
  EXPECT_THAT(testing::ReadFile(certs.dir() / "logs"), ::testing::Not(::testing::HasSubstr("s3cret")));

  // Uninstalling stops the running service first.
  const auto removed = agent("uninstall");
  EXPECT_EQ(removed.exitCode, 0) << removed.output;
}

}  // namespace
}  // namespace varlo::console
