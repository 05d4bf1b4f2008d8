// The policy in a real browser against the real agent: the agent installed
// and started as a service under the stand-in service manager with one
// running instance, nats-server on its standard port and the TDS test
// server (whose login passes the read-only proof), in a private network
// namespace. The browser steps (policy.test.mjs) make the instance read only
// in the editor's Policy card; this program then calls "sql.exec" as the
// central server does and sees it refused, damages the policy file, and the
// second browser steps (policy_refusal.test.mjs) see the refusal in Activity
// with its rule, the damage in red at the top, and mend it from the service
// panel's Policy card.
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

constexpr const char* kParty = "policy-1";
constexpr const char* kExec = "UPDATE ##_sys.dbo.Firma SET ICO = ICO";

// Waits for a line in the agent's log; bounded.
bool waitForLog(const std::filesystem::path& log, const std::string& text) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    if (testing::ReadFile(log).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(ConsolePolicyInTheBrowser, ReadOnlyFromTheEditorRefusesExecAndADamagedFileIsMended) {
  if (const auto why = testing::EnterPrivateNetwork(); !why.empty()) GTEST_SKIP() << why;

  testing::TestCertificates certs;  // the agent's folder: deployment.json is there
  testing::NatsServer nats(certs.dir(), 1024 * 1024, 4222);
  auto deployment = config::LoadDeployment(certs.dir() / "deployment.json");
  ASSERT_TRUE(deployment);
  auto sql = std::make_unique<testing::TdsTestServer>(
      nlohmann::json{{"database", "X1_sys"},
                     {"queries", {{{"sql", "UPDATE X1_sys.dbo.Firma SET ICO = ICO"}, {"affected", 2}}}},
                     {"login",
                      {{"databases", {{"X1_sys", nlohmann::json::object()}, {"X1_2023", {{"roles", {"db_datareader"}}}}}}}}},
      testing::kSqlUser, testing::kSqlPassword);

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
  ASSERT_TRUE(online.Next(std::chrono::seconds(60))) << "the instance did not come online";

  const std::string screenshots =
      std::getenv("VARLO_SCREENSHOT_DIR") ? std::getenv("VARLO_SCREENSHOT_DIR") : (out / "screenshots").string();
  auto browser = [&](const char* steps) {
    return RunCommand("cd " + ShellQuote(CONSOLE_BROWSER_DIR) + " && VARLO_CONSOLE_URL=http://127.0.0.1:8642" +
                      " VARLO_PARTY=" + ShellQuote(kParty) + " VARLO_SCREENSHOT_DIR=" + ShellQuote(screenshots) +
                      " timeout 300 " + ShellQuote(NODE_PROGRAM) + " --test --test-concurrency=1 " + steps + " 2>&1");
  };
  const std::string method = std::string("rpc.") + kParty + ".";
  const nlohmann::json execArgs = nlohmann::json::array({kExec});
  // Full access at first: the statement runs.
  const auto before = central.Request(method + "sql.exec", execArgs.dump());
  ASSERT_TRUE(before);
  EXPECT_THAT(*before, ::testing::StartsWith(R"({"status":"ok")"));

  auto changed = browser("policy.test.mjs");
  ASSERT_EQ(changed.exitCode, 0) << changed.output << testing::ReadFile(certs.dir() / "logs");
  // Saved by the console, with the account behind its connection.
  const std::string file = testing::ReadFile(certs.dir() / "policy.json");
  EXPECT_THAT(file, ::testing::HasSubstr(std::string("\"") + kParty + "\": \"read-only\""));
  EXPECT_THAT(file, ::testing::HasSubstr("\"changed_by\""));
  EXPECT_TRUE(waitForLog(certs.dir() / "logs", std::string("access ") + kParty + " full -> read-only"));

  sql->clearLog();
  const auto refused = central.Request(method + "sql.exec", execArgs.dump());
  ASSERT_TRUE(refused);
  EXPECT_EQ(nlohmann::json::parse(*refused),
            (nlohmann::json{{"status", "error"},
                            {"result", std::string("refused by this computer's policy: sql.exec is not allowed on "
                                                   "instance ") + kParty + " (read only)"}}));
  EXPECT_TRUE(sql->queries().empty()) << "nothing of a refused call reaches the server";

  // A damaged file: the running agent reads it within a second.
  testing::WriteFile(certs.dir() / "policy.json", "{\"version\": 1, \"access\": ");
  ASSERT_TRUE(waitForLog(certs.dir() / "logs", "The policy file cannot be used"));

  auto mended = browser("policy_refusal.test.mjs");
  EXPECT_EQ(mended.exitCode, 0) << mended.output;
  EXPECT_TRUE(waitForLog(certs.dir() / "logs", "The policy file is readable again"));
  const auto status = central.Request(method + "endpoint.status", "[]");
  ASSERT_TRUE(status);
  EXPECT_THAT(*status, ::testing::StartsWith(R"({"status":"ok")"));

  const auto removed = agent("uninstall");
  EXPECT_EQ(removed.exitCode, 0) << removed.output;
}

}  // namespace
}  // namespace varlo::console
