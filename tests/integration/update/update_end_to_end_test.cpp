// Self-update end to end: the agent running as a service under the stand-in
// service manager, with its own recovery actions, finds a new signed build on
// the update server, stages it and restarts into it. The new build is the
// agent built with another version text, which it names in its requests.
// Builds that cannot start are refused, and storage that cannot be written
// means no download. Each test runs in a private network namespace, since
// the agent's console takes its fixed port.
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "../service/stand_in_fixture.hpp"
#include "fixtures/update_server/update_server.hpp"
#include "platform/service_manager.hpp"
#include "support/private_network.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"
#include "support/immutable_file.hpp"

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
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private network namespace";
    if (const auto why = EnterPrivateNetwork(); !why.empty()) GTEST_SKIP() << why;
    StandInTest::SetUp();
    standInUp = true;
    for (const auto& d : {svc, www, tmp}) fs::create_directories(d);
    // The agents started here (and their self-tests) download into a
    // temporary folder of this test's own, not the one that tests running
    // beside it share.
    ::setenv("TMPDIR", tmp.c_str(), 1);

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
    if (immutableData) SetImmutable(svc / "data", false);
    if (!standInUp) return;  // skipped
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

  // The service keeps its storage and log beside its executable.
  std::string logs() const { return ReadFile(svc / "logs"); }

  // Publishes `build` as the new version, signed with the deployment's key.
  void publish(const std::string& build) {
    server->SetFile("varlo-digital.exe", build);
    auto signedBuild = RunCommand(ShellQuote(VARLO_SOURCE_DIR "/scripts/sign-build") + " " +
                                  ShellQuote((www / "varlo-digital.exe").string()) + " " +
                                  ShellQuote((svc / "update-signing-key.pem").string()) + " 2>&1");
    ASSERT_EQ(signedBuild.exitCode, 0) << signedBuild.output;
  }

  platform::Service installAndStart() {
    auto manager = Connect();
    platform::ServiceConfig config;
    config.displayName = "VARLO Agent";
    config.description = "Agent for VARLO API - connects accounting software to central server.";
    config.binaryPath = exe;
    auto service = manager.Create(kServiceName, config);
    EXPECT_TRUE(service) << service.error().message;
    // The recovery actions the agent installs itself with.
    EXPECT_TRUE(service->SetFailureActions({{5s, 10s, 30s}, std::chrono::seconds(86400)}));
    EXPECT_TRUE(service->Start());
    return std::move(*service);
  }

  // The pid of the running service, once it runs.
  std::uint32_t runningPid(platform::Service& service) {
    std::uint32_t pid = 0;
    WaitUntil([&] {
      auto status = service.Query();
      if (!status || status->state != platform::ServiceState::Running) return false;
      pid = status->processId;
      return true;
    });
    return pid;
  }

  // Waits for a log line holding `text`; the whole log when it came.
  std::optional<std::string> waitForLog(const std::string& text) {
    std::string seen;
    if (!WaitUntil([&] { return (seen = logs()).find(text) != std::string::npos; }, 90s)) return std::nullopt;
    return seen;
  }

  // The running build still serves its console.
  bool consoleAnswers() {
    auto r = RunCommand("curl -s -o /dev/null -w '%{http_code}' --max-time 10 http://localhost:8642/");
    return r.output == "200";
  }

  // What a refused build leaves: the running build in place and running in
  // the same process, nothing staged, no restart, no version recorded.
  void expectOldBuildRunsOn(platform::Service& service, std::uint32_t pid) {
    EXPECT_EQ(ReadFile(exe), oldBuild);
    EXPECT_FALSE(fs::exists(svc / "agent.new"));
    EXPECT_FALSE(fs::exists(svc / "agent.new.part"));
    EXPECT_FALSE(fs::exists(svc / "agent.new.version"));
    auto status = service.Query();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->state, platform::ServiceState::Running);
    EXPECT_EQ(status->processId, pid);
    EXPECT_EQ(State(kServiceName).failureCount, 0u);
    EXPECT_TRUE(consoleAnswers());
    EXPECT_EQ(logs().find("Triggering service restart"), std::string::npos) << logs();
    EXPECT_EQ(logs().find(std::string("version\": \"") + NEW_VERSION), std::string::npos);
  }

  TempDir dir;
  fs::path svc = dir / "svc";
  fs::path www = dir / "www";
  fs::path tmp = dir / "tmp";
  fs::path exe = svc / "agent";
  std::string oldBuild, newBuild;
  std::unique_ptr<UpdateServer> server;
  bool immutableData = false;
  bool standInUp = false;
};

TEST_F(UpdateEndToEndTest, RunningServiceUpdatesItselfThroughTwoRecoveryRestarts) {
  auto service = std::optional<platform::Service>(installAndStart());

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
  EXPECT_FALSE(fs::exists(svc / "agent.new.version"));
  // Recorded once applied, in the storage beside the executable (the
  // service manager started it in "/").
  EXPECT_EQ(nlohmann::json::parse(ReadFile(svc / "data"))["version"], NEW_VERSION);
  EXPECT_FALSE(fs::exists(work_ / "data"));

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

  // The log tells the same story: three starts, its update lines in order,
  // and the new build's self-test passed before staging and before the swap.
  const std::string available = std::string("New version available: ") + NEW_VERSION;
  const std::string selfTest = std::string("Self-test of the new build passed; it reports version ") + NEW_VERSION +
                               " and the server named version " + NEW_VERSION;
  const std::set<std::string> watched = {
      "Starting VARLO Agent...",
      available,
      selfTest,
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
      selfTest,
      "Update downloaded and staged, will apply on next restart",
      "Triggering service restart to apply update...",
      "Starting VARLO Agent...",
      "Found pending update, applying...",
      selfTest,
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

TEST_F(UpdateEndToEndTest, SignedBuildThatExitsAtStartIsRefusedAndTheOldBuildKeepsAnswering) {
  publish("#!/bin/sh\necho cannot start here\nexit 3\n");
  auto service = installAndStart();
  const auto pid = runningPid(service);
  ASSERT_NE(pid, 0u);
  const auto seen =
      waitForLog("Failed to perform update: new build refused: self-test failed with exit code 3: cannot start here");
  ASSERT_TRUE(seen) << logs();
  expectOldBuildRunsOn(service, pid);
  EXPECT_EQ(processExecutable(pid), exe);
}

TEST_F(UpdateEndToEndTest, BuildThatLacksADeploymentKeyItRequiresIsRefused) {
  // The download is held after its first byte until the file "release".
  server->SetRules(R"({"/varlo-digital.exe": {"hold": "release"}})");
  auto service = installAndStart();
  const auto pid = runningPid(service);
  ASSERT_NE(pid, 0u);
  ASSERT_FALSE(server->WaitForLineStartingWith("request GET /varlo-digital.exe ", 90s).empty()) << logs();
  // The running build read the installed deployment when it started; the
  // new build reads it at its self-test, and finds a key it requires gone.
  auto json = nlohmann::json::parse(ReadFile(svc / "deployment.json"));
  json.erase("endpoint_hash_table_hex");
  WriteFile(svc / "deployment.json", json.dump(2));
  WriteFile(www / "release", "");
  const auto seen = waitForLog("Failed to perform update: new build refused: self-test failed with exit code 2: ");
  ASSERT_TRUE(seen) << logs();
  EXPECT_NE(seen->find("endpoint_hash_table_hex"), std::string::npos) << *seen;
  expectOldBuildRunsOn(service, pid);
}

TEST_F(UpdateEndToEndTest, StorageThatCannotBeWrittenMeansNoDownloadAndNoRestart) {
  WriteFile(svc / "data", R"({"instances":[],"identifiers":[],"version":"0.9"})");
  immutableData = SetImmutable(svc / "data", true);
  if (!immutableData) GTEST_SKIP() << "the immutable attribute cannot be set here";
  auto service = installAndStart();
  const auto pid = runningPid(service);
  ASSERT_NE(pid, 0u);
  ASSERT_TRUE(waitForLog("Failed to perform update: storage cannot be written, update not downloaded: ")) << logs();
  ASSERT_TRUE(server->Barrier());
  for (const auto& line : server->Lines()) {
    EXPECT_EQ(line.rfind("request GET /varlo-digital.exe", 0), std::string::npos) << line;
  }
  expectOldBuildRunsOn(service, pid);
}

}  // namespace
}  // namespace varlo::testing
