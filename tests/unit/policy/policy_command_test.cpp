// The policy's command line: what it changes, and that a caller who is not
// an administrator, an unknown party id or a bad value changes nothing.
#include <gtest/gtest.h>

#include <fstream>

#include "agent/policy/policy_command.hpp"
#include "agent/policy/policy_file.hpp"
#include "config/storage.hpp"
#include "crypto/cipher.hpp"
#include "support/temp_dir.hpp"

namespace varlo::agent::policy {
namespace {

// SetUp prepares storage in a temporary folder and points each context callback at fixture fields.
// Tests can then switch admin between runs and read what a command printed.
class PolicyCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<std::uint8_t> salt(16, 7);
    auto cipher = crypto::CreateCipher("passphrase", salt);
    ASSERT_TRUE(cipher);
    // Storage is set up before any command runs; the policy file and the log that the tests read
    // depend on it.
    ASSERT_TRUE(config::InitStorage(work.path(), *cipher));
    // The lambda reads admin at each call, so changing the field between runs changes what the
    // next command sees.
    context.isAdministrator = [this] { return admin; };
    context.partyIDs = [] { return std::vector<std::string>{"party-1", "party-2"}; };
    context.account = [] { return std::string("HOST\\admin"); };
    context.print = [this](const std::string& line) { printed += line + "\n"; };
  }

  // The printed text is cleared first, so each check sees only that command's output.
  int run(std::vector<std::string> args) {
    printed.clear();
    return RunPolicyCommand(args, context);
  }

  testing::TempDir work;
  CommandContext context;
  bool admin = true;
  std::string printed;
};

TEST_F(PolicyCommandTest, SetsEachSettingAndShowsIt) {
  // Each set prints "setting: old -> new"; the starting values here are the defaults, restart
  // allowed and 365 days with 1024 MB.
  EXPECT_EQ(run({"set", "restart", "refused"}), 0) << printed;
  EXPECT_EQ(printed, "restart: allowed -> refused\n");
  EXPECT_EQ(run({"set", "update", "pinned"}), 0) << printed;
  EXPECT_EQ(run({"set", "logs", "refused"}), 0) << printed;
  EXPECT_EQ(run({"set", "access", "party-2", "read-only"}), 0) << printed;
  EXPECT_EQ(run({"set", "audit-retention", "30", "200"}), 0) << printed;
  EXPECT_EQ(printed, "audit-retention: 365 days, 1024 MB -> 30 days, 200 MB\n");
  const PolicyFileState state = ReadPolicyFile(PolicyFile());
  ASSERT_EQ(state.kind, PolicyFileState::Kind::Loaded);
  EXPECT_FALSE(state.policy.restartAllowed);
  EXPECT_EQ(state.policy.update, UpdateMode::Pinned);
  EXPECT_FALSE(state.policy.logsAllowed);
  EXPECT_EQ(state.policy.AccessOf("party-2"), AccessLevel::ReadOnly);
  EXPECT_EQ(state.policy.auditDays, 30);
  EXPECT_EQ(state.policy.auditMegabytes, 200u);
  // The account from context.account is stored in the file as the one who made the change.
  EXPECT_EQ(state.changedBy, "HOST\\admin");
  // Show lists every party given by partyIDs. Party-1 has no entry and so appears with full
  // access.
  EXPECT_EQ(run({"show"}), 0);
  EXPECT_EQ(printed,
            "restart: refused\nupdate:  pinned (only from the deployment's update host)\nlogs:    refused\n"
            "audit retention: 30 days, 200 MB\n"
            "access party-1: full\naccess party-2: read-only\n");
  // The change is in the log with the account.
  std::ifstream log(config::WorkingDir() / "logs");
  // The whole log is read so the check can find the line anywhere in it.
  std::string text((std::istreambuf_iterator<char>(log)), {});
  EXPECT_NE(text.find("Policy set on the command line by HOST\\admin: access party-2 full -> read-only"),
            std::string::npos)
      << text;
}

// Each refused call must leave the policy file byte for byte as it was. Refusals of a caller or a
// value exit with 1; a malformed command line exits with 2 and prints usage.
TEST_F(PolicyCommandTest, RefusedCallsChangeNothing) {
  // A first successful set ensures the file exists, so "before" holds real content to compare
  // against.
  ASSERT_EQ(run({"set", "logs", "refused"}), 0);
  const std::string before = testing::ReadFile(PolicyFile());
  const struct {
    bool admin;
    std::vector<std::string> args;
    int code;
    const char* says;
  } cases[] = {
      {false, {"set", "logs", "allowed"}, 1, "only by an administrator"},
      {false, {"show"}, 1, "only by an administrator"},
      {true, {"set", "access", "party-9", "full"}, 1, "Unknown instance: \"party-9\""},
      {true, {"set", "access", "party-1", "readonly"}, 1, "Bad access level"},
      {true, {"set", "update", "sometimes"}, 1, "Bad value for update"},
      {true, {"set", "restart", "yes"}, 1, "Bad value for restart"},
      {true, {"set", "audit-retention", "0", "100"}, 1, "Bad audit retention"},
      {true, {"set", "audit-retention", "30", "lots"}, 1, "Bad audit retention"},
      {true, {"set", "audit-retention", "30"}, 2, "Usage:"},
      {true, {"set", "colour", "red"}, 2, "Unknown setting"},
      {true, {"set", "logs"}, 2, "Usage:"},
      {true, {}, 2, "Usage:"},
  };
  for (const auto& c : cases) {
    admin = c.admin;
    EXPECT_EQ(run(c.args), c.code) << printed;
    EXPECT_NE(printed.find(c.says), std::string::npos) << printed;
    EXPECT_EQ(testing::ReadFile(PolicyFile()), before);
  }
  // A damaged file is not replaced from the command line.
  admin = true;
  // With a damaged file, even an administrator's valid set exits with 1 and leaves the damaged
  // text in place.
  testing::WriteFile(PolicyFile(), "{damaged");
  EXPECT_EQ(run({"set", "logs", "allowed"}), 1);
  EXPECT_NE(printed.find("nothing was changed"), std::string::npos) << printed;
  EXPECT_EQ(testing::ReadFile(PolicyFile()), "{damaged");
}

}  // namespace
}  // namespace varlo::agent::policy
