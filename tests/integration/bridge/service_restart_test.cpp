// The agent as it runs for real: installed and started as a service under the
// stand-in service manager, connected to nats-server on its standard port and
// to the TDS test server. The restart method takes the endpoint offline, the
// process ends with exit code 1 and the service manager's recovery brings the
// instance back online.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge_fixture.hpp"
#include "support/private_network.hpp"

namespace varlo::agent {
namespace {

using ::testing::HasSubstr;
using testing::NatsClient;
using testing::ReadFile;
using testing::RunCommand;
using testing::ShellQuote;

TEST(ServiceRestart, RestartMethodBringsTheServiceBackThroughRecovery) {
  if (const auto why = testing::EnterPrivateNetwork(); !why.empty()) GTEST_SKIP() << why;

  testing::TestCertificates certs;  // also the agent's folder: deployment.json is there
  testing::NatsServer nats(certs.dir(), 1024 * 1024, 4222);
  auto deployment = config::LoadDeployment(certs.dir() / "deployment.json");
  ASSERT_TRUE(deployment);
  config::SetDeployment(*deployment);
  auto sql = testing::StartSqlServer(nlohmann::json::array());

  testing::TempDir work, registry;
  // The service keeps its storage and log beside its executable; the
  // commands run from another folder.
  ASSERT_TRUE(config::InitStorage(certs.dir(), *crypto::CreateCipher(deployment->storagePassphrase,
                                                                      deployment->storageSalt)));
  ASSERT_TRUE(config::ChangeStorage([&](config::StorageData& s) {
    s.Instances = {testing::InstanceFor(*sql)};
    return Ok();
  }));
  std::filesystem::copy_file(AGENT_BINARY, certs.dir() / "agent");
  auto agent = [&](const std::string& command) {
    return RunCommand("cd " + ShellQuote(work.path().string()) + " && SERVICE_MANAGER_DIR=" +
                      ShellQuote(registry.path().string()) + " " + ShellQuote((certs.dir() / "agent").string()) +
                      " " + command + " 2>&1");
  };

  NatsClient central(nats.url(), certs.dir());
  auto& online = central.Watch("endpoint.online");
  auto& offline = central.Watch("endpoint.offline");
  const std::string meta = R"({"name":"party-1","type":"pohoda_sk","version":"1.000"})";

  ASSERT_EQ(agent("install").exitCode, 0);
  ASSERT_EQ(agent("start").exitCode, 0);
  ASSERT_EQ(online.Next(std::chrono::seconds(30)), meta);

  EXPECT_EQ(central.Request("rpc.party-1.endpoint.restart", "[]"), R"({"status":"ok","result":"restarting"})");
  EXPECT_EQ(offline.Next(std::chrono::seconds(10)), meta);
  // Recovery restarts the service 5 seconds after its process ended.
  EXPECT_EQ(online.Next(std::chrono::seconds(30)), meta);
  EXPECT_EQ(central.Request("rpc.party-1.endpoint.logs", "[]").has_value(), true);

  auto status = agent("status");
  EXPECT_THAT(status.output, HasSubstr("Service varlo-agent-stage: running"));
  EXPECT_EQ(agent("uninstall").exitCode, 0);
  EXPECT_EQ(offline.Next(std::chrono::seconds(10)), meta);

  const auto logs = ReadFile(certs.dir() / "logs");
  EXPECT_THAT(logs, HasSubstr(": Restarting endpoint...\n"));
  // Two starts of the run loop: the first and the one after recovery.
  std::size_t starts = 0;
  for (std::size_t at = logs.find("Starting VARLO Agent..."); at != std::string::npos;
       at = logs.find("Starting VARLO Agent...", at + 1)) {
    ++starts;
  }
  EXPECT_EQ(starts, 2u) << logs;
}

}  // namespace
}  // namespace varlo::agent
