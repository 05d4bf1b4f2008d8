// Self-update end to end: the agent running as a service under the stand-in
// service manager, with its own recovery actions, finds a new signed build on
// the update server, stages it and restarts into it. The new build is the
// agent built with another version text, which it names in its requests.
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "../service/stand_in_fixture.hpp"
#include "fixtures/update_server/update_server.hpp"
#include "platform/service_manager.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace varlo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kServiceName = "varlo-agent-stage";
const std::string kRunningUA = std::string("ua=VARLO-Agent/") + RUNNING_VERSION;
const std::string kNewUA = std::string("ua=VARLO-Agent/") + NEW_VERSION;

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class UpdateEndToEndTest : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    for (const auto& d : {svc, www}) fs::create_directories(d);

    // A development deployment with its update signing key pair; the update
    // server uses its "localhost" certificate.
    auto made = RunCommand(ShellQuote(VARLO_SOURCE_DIR "/scripts/make-deployment") + " " + ShellQuote(svc.string()) +
                           " localhost 127.0.0.1:1 2>&1");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    server = std::make_unique<UpdateServer>(www, UpdateTestPki{svc});
    auto json = nlohmann::json::parse(ReadFile(svc / "deployment.json"));
    json["update_host"] = "127.0.0.1:" + std::to_string(server->port());
    WriteFile(svc / "deployment.json", json.dump(2));

    oldBuild = ReadFile(RUNNING_BUILD);
    newBuild = ReadFile(NEW_BUILD);
    ASSERT_FALSE(oldBuild.empty());
    ASSERT_NE(oldBuild, newBuild);
    WriteFile(exe, oldBuild);
    fs::permissions(exe, fs::perms(0755), fs::perm_options::replace);
    WriteFile(svc / "agent.old", "backup left by an earlier update");

    // Publish the new build, signed with the deployment's key.
    server->SetFile("varlo-agent.version", std::string(NEW_VERSION) + "\n");
    server->SetFile("varlo-digital.exe", newBuild);
    auto signedBuild = RunCommand(ShellQuote(VARLO_SOURCE_DIR "/scripts/sign-build") + " " +
                                  ShellQuote((www / "varlo-digital.exe").string()) + " " +
                                  ShellQuote((svc / "update-signing-key.pem").string()) + " 2>&1");
    ASSERT_EQ(signedBuild.exitCode, 0) << signedBuild.output;
  }

  void TearDown() override {
    // Stop and remove the service; the registry folder going away ends any
    // supervisor that is left.
    if (auto manager = platform::ConnectServiceManager()) {
      if (auto service = manager->Open(kServiceName)) {
        (void)service->Control(platform::kControlStop);
        WaitForState(*service, platform::ServiceState::Stopped, 30s);
        (void)service->Delete();
      }
    }
    WaitForSupervisorEnd(kServiceName);
    server.reset();
    StandInTest::TearDown();
  }

  // The executable the service process runs, as the system sees it.
  static std::optional<fs::path> processExecutable(std::uint32_t pid) {
    std::error_code ec;
    auto target = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec) return std::nullopt;
    return target;
  }

  std::string logs() const { return ReadFile(work_ / "logs"); }

  TempDir dir;
  fs::path svc = dir / "svc";
  fs::path www = dir / "www";
  fs::path exe = svc / "agent";
  std::string oldBuild, newBuild;
  std::unique_ptr<UpdateServer> server;
};

TEST_F(UpdateEndToEndTest, RunningServiceUpdatesItselfThroughTwoRecoveryRestarts) {
  auto manager = Connect();
  platform::ServiceConfig config;
  config.displayName = "VARLO Agent";
  config.description = "Agent for VARLO API - connects accounting software to central server.";
  config.binaryPath = exe;
  auto service = manager.Create(kServiceName, config);
  ASSERT_TRUE(service) << service.error().message;
  // The recovery actions the agent installs itself with.
  ASSERT_TRUE(service->SetFailureActions({{5s, 10s, 30s}, std::chrono::seconds(86400)}));
  ASSERT_TRUE(service->Start());

  // The old build asks, downloads and stages; two recovery restarts later
  // the new build asks again.
  const auto newBuildAsks = server->WaitForLineStartingWith("request GET /varlo-agent.version " + kNewUA, 90s);
  ASSERT_FALSE(newBuildAsks.empty()) << "the new build never asked; log:\n" << logs();

  // The new build runs as the service, from the executable's own path.
  std::uint32_t pid = 0;
  ASSERT_TRUE(WaitUntil([&] {
    auto status = service->Query();
    if (!status || status->state != platform::ServiceState::Running) return false;
    pid = status->processId;
    return true;
  }));
  EXPECT_EQ(processExecutable(pid), exe);
  EXPECT_EQ(ReadFile(exe), newBuild);
  EXPECT_EQ(ReadFile(svc / "agent.old"), oldBuild);
  EXPECT_FALSE(fs::exists(svc / "agent.new"));
  EXPECT_EQ(nlohmann::json::parse(ReadFile(work_ / "data"))["version"], NEW_VERSION);

  // Exactly one download, by the old build; the restart that applied it
  // asked nothing.
  ASSERT_TRUE(server->Barrier());
  std::vector<std::string> requests;
  for (const auto& line : server->Lines()) {
    if (line.rfind("request ", 0) == 0) requests.push_back(line);
  }
  const std::vector<std::string> expectedRequests = {
      "request GET /varlo-agent.version " + kRunningUA,
      "request GET /varlo-digital.exe " + kRunningUA,
      "request GET /varlo-digital.exe.sig " + kRunningUA,
      "request GET /varlo-agent.version " + kNewUA,
  };
  EXPECT_EQ(requests, expectedRequests);

  // The log tells the same story: three starts, its update lines in order.
  const std::string available = std::string("New version available: ") + NEW_VERSION;
  const std::set<std::string> watched = {
      "Starting VARLO Agent...",
      available,
      "Update downloaded and staged, will apply on next restart",
      "Triggering service restart to apply update...",
      "Found pending update, applying...",
      "Update applied successfully, restarting...",
  };
  std::vector<std::string> story;
  for (const auto& line : linesOf(logs())) {
    const auto at = line.find(": ");
    const auto message = at == std::string::npos ? line : line.substr(at + 2);
    if (watched.contains(message) || message.find("ailed") != std::string::npos) story.push_back(message);
  }
  const std::vector<std::string> expectedStory = {
      "Starting VARLO Agent...",
      available,
      "Update downloaded and staged, will apply on next restart",
      "Triggering service restart to apply update...",
      "Starting VARLO Agent...",
      "Found pending update, applying...",
      "Update applied successfully, restarting...",
      "Starting VARLO Agent...",
  };
  EXPECT_EQ(story, expectedStory) << logs();

  // Both ends were failures of the service, answered by its recovery.
  const auto state = State(kServiceName);
  EXPECT_EQ(state.failureCount, 2u);
  EXPECT_EQ(state.lastExit, "exit status 1");

  // The new build stops like any service.
  ASSERT_TRUE(service->Control(platform::kControlStop));
  EXPECT_TRUE(WaitForState(*service, platform::ServiceState::Stopped, 30s));
}

}  // namespace
}  // namespace varlo::testing
