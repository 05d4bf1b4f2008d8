// The periodic update task against a real HTTPS server on loopback.
#include "update_fixture.hpp"

#include "agent/policy/current_policy.hpp"

namespace varlo::agent::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

class UpdateCheckerTest : public UpdateFixture {
 protected:
  // Runs the checker until `checks` checks have ended: checks run one after
  // the other, so the request of the next one marks the end of the last.
  // That next one is then abandoned by the stop signal.
  void runChecks(int checks) {
    StopSignal stop;
    runBounded([&] {
      std::thread checker([&] { runUpdateChecker(server->base(), stop); });
      for (int i = 0; i <= checks; ++i) ASSERT_TRUE(server->Sync("request GET /varlo-agent.version "));
      stop.Raise();
      checker.join();
    });
  }
  long count(const std::string& message) {
    const auto messages = logMessages();
    return std::count(messages.begin(), messages.end(), message);
  }
};

TEST_F(UpdateCheckerTest, ChecksRepeatQuietlyWhileNothingIsNew) {
  recordVersion("1.5");
  server->SetFile("varlo-agent.version", "1.5\n");
  options.checkInterval = 20ms;
  applyOptions();
  runChecks(3);
  EXPECT_GE(requestsFor("/varlo-agent.version"), 4);
  EXPECT_EQ(requestsFor("/varlo-digital.exe"), 0);
  EXPECT_THAT(logs(), Not(HasSubstr("Update check failed")));
  EXPECT_THAT(logs(), Not(HasSubstr("New version available")));
}

TEST_F(UpdateCheckerTest, FailedCheckIsLoggedAndTriedAgainAtTheNextTick) {
  server->SetRules(R"({"/varlo-agent.version": {"status": 404}})");
  options.checkInterval = 20ms;
  applyOptions();
  runChecks(2);
  EXPECT_GE(count("Update check failed: server returned status 404"), 2);
  EXPECT_EQ(requestsFor("/varlo-digital.exe"), 0);
}

TEST_F(UpdateCheckerTest, NewVersionWhoseDownloadFailsIsLoggedAndTheAgentRunsOn) {
  recordVersion("1.0");
  server->SetFile("varlo-agent.version", "2.0");
  server->SetRules(R"({"/varlo-digital.exe": {"status": 404}})");
  options.checkInterval = 20ms;
  applyOptions();
  runChecks(2);
  const auto messages = logMessages();
  auto found = std::find(messages.begin(), messages.end(), "New version available: 2.0");
  ASSERT_NE(found, messages.end()) << logs();
  ASSERT_NE(found + 1, messages.end());
  EXPECT_EQ(*(found + 1), "Failed to perform update: server returned status 404");
  EXPECT_FALSE(fs::exists(pending));
  EXPECT_EQ(versionInFile(), "1.0");
}

// A signed build that cannot start is refused once; the following checks
// leave that version alone instead of downloading it again each time, and a
// newly offered version is fetched at once.
TEST_F(UpdateCheckerTest, ARefusedBuildIsNotFetchedAgainAtEveryCheck) {
  recordVersion("1.0");
  publish("2.0", "#!/bin/sh\necho cannot start\nexit 3\n");
  options.checkInterval = 20ms;
  applyOptions();
  runChecks(3);
  EXPECT_EQ(requestsFor("/varlo-digital.exe"), 1);
  EXPECT_EQ(count("New version available: 2.0"), 1);
  EXPECT_EQ(count("Version 2.0 is not fetched again for 60 min unless another version is offered"), 1) << logs();

  publish("2.1", "#!/bin/sh\necho cannot start either\nexit 3\n");
  runChecks(2);
  EXPECT_EQ(requestsFor("/varlo-digital.exe"), 2);
  EXPECT_EQ(count("New version available: 2.1"), 1);
  EXPECT_FALSE(fs::exists(pending));
  EXPECT_EQ(versionInFile(), "1.0");
}

TEST_F(UpdateCheckerTest, StopEndsTheTaskEvenDuringARequestThatHangs) {
  server->SetRules(R"({"/varlo-agent.version": {"silent": true}})");
  options.stallTimeout = 600s;  // only the stop signal can end the request
  applyOptions();
  runChecks(0);
  EXPECT_EQ(requestsFor("/varlo-agent.version"), 1);
  // Abandoned because the agent stops: not a failure worth a log line.
  EXPECT_THAT(logs(), Not(HasSubstr("Update check failed")));
}

// Updates refused by this computer's policy: the periodic check asks the
// update server nothing at all; once a policy allows updates again, the
// next tick checks (read from the file without a restart).
TEST_F(UpdateCheckerTest, ARefusedUpdatePolicyFetchesNothingUntilItAllowsAgain) {
  recordVersion("1.5");
  server->SetFile("varlo-agent.version", "1.5\n");
  options.checkInterval = 20ms;
  applyOptions();
  const auto file = work / "policy.json";
  policy::SitePolicy refused;
  refused.update = policy::UpdateMode::Refused;
  ASSERT_TRUE(policy::SavePolicy(refused, "HOST\\admin", file));
  StopSignal stop;
  runBounded([&] {
    std::thread checker([&] { runUpdateChecker(server->base(), stop); });
    // Bounded waits for events: the skipped check's log line, then (after
    // the policy allows updates) the next tick's request.
    bool skipped = false;
    for (int i = 0; i < 2000 && !skipped; ++i) {
      skipped = logs().find("Update check skipped: this computer's policy refuses updates") != std::string::npos;
      if (!skipped) std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(skipped);
    EXPECT_EQ(requestsFor("/varlo-agent.version"), 0);
    ASSERT_TRUE(policy::SavePolicy(policy::SitePolicy{}, "HOST\\admin", file));
    ASSERT_TRUE(server->Sync("request GET /varlo-agent.version "));
    stop.Raise();
    checker.join();
  });
  EXPECT_EQ(count("Update check skipped: this computer's policy refuses updates"), 1);
  std::filesystem::remove(file);
  policy::LoadPolicy(file);
}

TEST_F(UpdateCheckerTest, StopRaisedBeforehandMeansNoCheck) {
  server->SetFile("varlo-agent.version", "2.0");
  StopSignal stop;
  stop.Raise();
  runBounded([&] { runUpdateChecker(server->base(), stop); });
  EXPECT_EQ(requestsFor("/varlo-agent.version"), 0);
}

TEST_F(UpdateCheckerTest, NewSignedVersionIsStagedAndTheProcessEndsWithExitCodeOne) {
  recordVersion("1.0");
  const auto build = buildBytes(100000, 9);
  publish("2.0", build);
  StopSignal stop;
  EXPECT_EXIT(runUpdateChecker(server->base(), stop), ::testing::ExitedWithCode(1), "");

  // What the ended process left behind.
  EXPECT_EQ(ReadFile(pending), build);
  EXPECT_EQ(pendingVersion(), "2.0");
  EXPECT_EQ(versionInFile(), "1.0") << "recorded only once applied";
  const auto messages = logMessages();
  const std::vector<std::string> expected = {"New version available: 2.0",
                                             "Self-test of the new build passed; it reports version test-build-9 "
                                             "and the server named version 2.0",
                                             "Update downloaded and staged, will apply on next restart",
                                             "Triggering service restart to apply update..."};
  EXPECT_EQ(messages, expected) << logs();
}

}  // namespace
}  // namespace varlo::agent::testing
