// The diagnostics screen in a real browser against the real agent, installed
// and started as a service under the stand-in service manager, with
// nats-server on its standard port, the TDS test server and the HTTPS update
// server, in a private network namespace. The browser steps run twice: with
// every peer up, and after the SQL server and the messaging server were
// stopped and the client identity replaced by one that expires in 10 days.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "config/deployment.hpp"
#include "config/storage.hpp"
#include "crypto/cipher.hpp"
#include "sql_server_fixture.hpp"
#include "support/nats_server.hpp"
#include "support/pohoda_statements.hpp"
#include "support/private_network.hpp"
#include "support/run_command.hpp"
#include "test_pki.hpp"
#include "update_server.hpp"

namespace varlo::diagnostics {
namespace {

using testing::RunCommand;
using testing::ShellQuote;

constexpr const char* kPartyID = "cucoriedka-sk";

// The storage file the service finds: one enabled instance on the TDS test
// server, and the version the update server offers, so that no update runs.
void writeStorage(const std::filesystem::path& dir, const config::Deployment& deployment, int sqlPort) {
  auto cipher = crypto::CreateCipher(deployment.storagePassphrase, deployment.storageSalt);
  ASSERT_TRUE(cipher);
  config::StorageData data;
  config::TInstance instance;
  instance.Type = "pohoda_sk";
  instance.Status = "running";
  instance.PartyID = kPartyID;
  instance.MssqlHost = "127.0.0.1";
  instance.MssqlPort = sqlPort;
  instance.MssqlUser = testing::kSqlUser;
  instance.MssqlPwd = testing::kSqlPassword;
  instance.MssqlPrefix = testing::kPrefix;
  data.Instances.push_back(instance);
  data.Version = RUNNING_VERSION;
  auto text = config::SerializeStorage(data, *cipher);
  ASSERT_TRUE(text);
  testing::WriteFile(dir / "data", *text);
}

TEST(DiagnosticsInTheBrowser, HealthyThenBroken) {
  if (const auto why = testing::EnterPrivateNetwork(); !why.empty()) GTEST_SKIP() << why;

  testing::TestCertificates certs;  // the agent's folder: deployment.json is there
  testing::NatsServer nats(certs.dir(), 1024 * 1024, 4222);
  const nlohmann::json columns = {{{"name", "ID"}, {"type", "int"}},
                                  {{"name", "ICO"}, {"type", "varchar"}},
                                  {{"name", "Rok"}, {"type", "int"}},
                                  {{"name", "Firma"}, {"type", "varchar"}}};
  auto sql = testing::StartSqlServer({testing::ResultFor(
      testing::kPohodaCompaniesSent, columns,
      {{1, "11111111", 2024, "Alfa"}, {2, "11111111", 2023, "Alfa"}, {3, "22222222", 2024, "Beta"}})});

  // The update server with the deployment's own "localhost" certificate.
  testing::TempDir updates, work, registry, out;
  testing::UpdateServer updateServer(updates.path(), testing::UpdateTestPki{certs.dir()});
  updateServer.SetFile("varlo-agent.version", std::string(RUNNING_VERSION) + "\n");
  auto json = nlohmann::json::parse(testing::ReadFile(certs.dir() / "deployment.json"));
  json["update_host"] = "127.0.0.1:" + std::to_string(updateServer.port());
  testing::WriteFile(certs.dir() / "deployment.json", json.dump(2));
  auto deployment = config::LoadDeployment(certs.dir() / "deployment.json");
  ASSERT_TRUE(deployment) << deployment.error().message;
  writeStorage(certs.dir(), *deployment, sql->port());

  std::filesystem::copy_file(AGENT_BINARY, certs.dir() / "agent");
  auto agent = [&](const std::string& command) {
    return RunCommand("cd " + ShellQuote(work.path().string()) + " && SERVICE_MANAGER_DIR=" +
                      ShellQuote(registry.path().string()) + " " + ShellQuote((certs.dir() / "agent").string()) +
                      " " + command + " 2>&1");
  };
  ASSERT_EQ(agent("install").exitCode, 0);
  ASSERT_EQ(agent("start").exitCode, 0);

  const std::string screenshots =
      std::getenv("VARLO_SCREENSHOT_DIR") ? std::getenv("VARLO_SCREENSHOT_DIR") : (out / "screenshots").string();
  auto browse = [&](const char* stage) {
    return RunCommand("cd " + ShellQuote(CONSOLE_BROWSER_DIR) + " && VARLO_CONSOLE_URL=http://127.0.0.1:8642" +
                      " VARLO_DIAG_STAGE=" + stage + " VARLO_PARTY_ID=" + kPartyID +
                      " VARLO_SQL_PASSWORD=" + ShellQuote(testing::kSqlPassword) +
                      " VARLO_SCREENSHOT_DIR=" + ShellQuote(screenshots) + " timeout 300 " +
                      ShellQuote(NODE_PROGRAM) + " --test --test-concurrency=1 diagnostics.test.mjs 2>&1");
  };
  auto healthy = browse("healthy");
  EXPECT_EQ(healthy.exitCode, 0) << healthy.output;

  // The identity the checks read from now on expires in 10 days; the running
  // endpoint keeps the connection it made with the old one.
  const testing::Issued ca{testing::ReadFile(certs.dir() / "ca.pem"), testing::ReadFile(certs.dir() / "ca-key.pem")};
  testing::WriteFile(certs.dir() / "client.pem",
                     testing::IssueCertificate("varlo-agent", testing::Use::Client, -testing::kDay,
                                               10 * testing::kDay, &ca)
                         .identityPem());
  sql->Stop();
  nats.Stop();
  auto broken = browse("broken");
  EXPECT_EQ(broken.exitCode, 0) << broken.output;

  (void)agent("uninstall");
  EXPECT_NE(agent("status").output.find(": not_installed"), std::string::npos) << agent("status").output;
}

}  // namespace
}  // namespace varlo::diagnostics
