// The site's policy: its file (round trip, what a damaged file is), the gate's
// decision for each method and access level, what widens, and the changes
// a reload reports.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "agent/policy/current_policy.hpp"
#include "agent/policy/gate.hpp"
#include "agent/policy/policy.hpp"
#include "agent/policy/policy_file.hpp"
#include "support/temp_dir.hpp"

namespace varlo::agent::policy {
namespace {

using Kind = PolicyFileState::Kind;

// Every setting here is narrower than the default: no restart, pinned updates, no logs, and two
// parties limited. The same value serves as the strict case and as the baseline for comparisons.
SitePolicy sample() {
  SitePolicy p;
  p.restartAllowed = false;
  p.update = UpdateMode::Pinned;
  p.logsAllowed = false;
  p.access["party-1"] = AccessLevel::ReadOnly;
  p.access["party-2"] = AccessLevel::StatusOnly;
  return p;
}

TEST(PolicyFile, RoundTripsAndIsPrivate) {
  testing::TempDir dir;
  const auto file = dir.path() / "policy.json";
  // The account given to WritePolicyFile is read back as changedBy.
  ASSERT_TRUE(WritePolicyFile(file, sample(), "site\\admin"));
  const PolicyFileState state = ReadPolicyFile(file);
  ASSERT_EQ(state.kind, Kind::Loaded) << state.damage;
  EXPECT_EQ(state.policy, sample());
  EXPECT_EQ(state.changedBy, "site\\admin");
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The file must be readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// A missing file is not an error: it gives the defaults, which allow everything, any update host
// and full access for any party.
TEST(PolicyFile, MissingMeansTodaysBehaviour) {
  testing::TempDir dir;
  const PolicyFileState state = ReadPolicyFile(dir.path() / "policy.json");
  EXPECT_EQ(state.kind, Kind::Missing);
  EXPECT_TRUE(state.policy.restartAllowed);
  EXPECT_TRUE(state.policy.logsAllowed);
  EXPECT_EQ(state.policy.update, UpdateMode::Any);
  EXPECT_EQ(state.policy.AccessOf("anyone"), AccessLevel::Full);
}

// A file that does not say exactly a policy is never read as one.
TEST(PolicyFile, DamagedFilesAreNeverTakenForAPolicy) {
  // Each case pairs a file text with a phrase that must appear in the damage message. Truncated
  // JSON, a non-object, a missing or unknown version, a bad value and a misspelt key are all
  // Damaged.
  const struct {
    const char* text;
    const char* why;
  } cases[] = {
      {"", "not JSON"},
      {"{\"version\": 1, \"restart\": \"allowed\"", "not JSON"},
      {"[]", "not a JSON object"},
      {"{\"restart\": \"allowed\"}", "no version"},
      {"{\"version\": 2}", "unknown version"},
      {"{\"version\": 1, \"restart\": \"yes\"}", "\"restart\" must be"},
      {"{\"version\": 1, \"update\": \"sometimes\"}", "\"update\" must be"},
      {"{\"version\": 1, \"access\": {\"p\": \"readonly\"}}", "the access of p must be"},
      {"{\"version\": 1, \"acess\": {}}", "unknown setting \"acess\""},
  };
  testing::TempDir dir;
  const auto file = dir.path() / "policy.json";
  for (const auto& c : cases) {
    testing::WriteFile(file, c.text);
    const PolicyFileState state = ReadPolicyFile(file);
    EXPECT_EQ(state.kind, Kind::Damaged) << c.text;
    EXPECT_NE(state.damage.find(c.why), std::string::npos) << c.text << " -> " << state.damage;
  }
  // A directory in the file's place also reads as Damaged, not as Missing.
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  EXPECT_EQ(ReadPolicyFile(file).kind, Kind::Damaged);
}

// Wraps a policy as a Loaded state, so Decide can be tested without a file.
PolicyFileState loaded(SitePolicy p) {
  PolicyFileState s;
  s.kind = Kind::Loaded;
  s.policy = std::move(p);
  return s;
}

// A null rule means the call runs; a null message means the text is not checked. Under strict
// rules, party-1 (read only) may not run sql.exec but may run sql.many and companies.list with
// needsProof. Party-2 (status only) gets only status, and the unlisted party-3 has full access.
// Restart and logs are refused for every party. An update is allowed only when the argument's
// origin equals the pinned host's origin. A damaged file refuses queries, restart and update, but
// lets status and discover run.
TEST(Gate, DecidesEveryMethodByTheRulesAlone) {
  // Update URLs are compared with this host's origin under the pinned mode.
  const std::string pinned = "https://updates.example.test";
  PolicyFileState damaged;
  damaged.kind = Kind::Damaged;
  damaged.damage = "cannot parse policy.json: not JSON";
  const PolicyFileState defaults;
  const PolicyFileState strict = loaded(sample());
  const struct {
    const PolicyFileState* state;
    const char* party;
    const char* method;
    codec::List args;
    const char* rule;  // nullptr: runs
    bool proof;
    const char* message;
  } cases[] = {
      {&defaults, "party-1", "sql.exec", {}, nullptr, false, ""},
      {&defaults, "party-1", "endpoint.update", {codec::Value("https://elsewhere.test")}, nullptr, false, ""},
      {&strict, "party-1", "sql.exec", {}, "read only", false,
       "refused by this computer's policy: sql.exec is not allowed on instance party-1 (read only)"},
      {&strict, "party-1", "sql.many", {}, nullptr, true, ""},
      {&strict, "party-1", "companies.list", {}, nullptr, true, ""},
      {&strict, "party-2", "sql.one", {}, "status only", false,
       "refused by this computer's policy: sql.one is not allowed on instance party-2 (status only)"},
      {&strict, "party-2", "endpoint.status", {}, nullptr, false, ""},
      {&strict, "party-3", "sql.exec", {}, nullptr, false, ""},
      {&strict, "party-3", "endpoint.restart", {}, "remote restart refused", false,
       "refused by this computer's policy: endpoint.restart is not allowed on this computer (remote restart refused)"},
      {&strict, "party-3", "endpoint.logs", {}, "logs refused", false,
       "refused by this computer's policy: endpoint.logs is not allowed on this computer (logs refused)"},
      {&strict, "party-3", "endpoint.update", {codec::Value("https://elsewhere.test/x")}, "update host pinned", false,
       "refused by this computer's policy: endpoint.update is not allowed on this computer (updates only from the "
       "deployment's update host)"},
      {&strict, "party-3", "endpoint.update", {codec::Value("https://UPDATES.example.test:443/")}, nullptr, false, ""},
      {&strict, "party-3", "endpoint.update", {codec::Value("http://updates.example.test")}, "update host pinned",
       false, nullptr},
      {&strict, "party-3", "endpoint.update", {codec::Value("https://evil.test@x.test/")}, "update host pinned", false,
       nullptr},
      {&damaged, "party-3", "sql.many", {}, "policy file damaged", false,
       "refused by this computer's policy: sql.many is not allowed while the policy file cannot be read"},
      {&damaged, "party-3", "endpoint.restart", {}, "policy file damaged", false, nullptr},
      {&damaged, "party-3", "endpoint.status", {}, nullptr, false, ""},
      {&damaged, "party-3", "endpoint.discover", {}, nullptr, false, ""},
  };
  for (const auto& c : cases) {
    const GateDecision d = Decide(*c.state, c.party, c.method, c.args, pinned);
    SCOPED_TRACE(std::string(c.party) + " " + c.method);
    // Without a rule the message is streamed, so a wrong refusal shows its reason.
    if (c.rule == nullptr) {
      EXPECT_FALSE(d.rule) << d.message;
    } else {
      ASSERT_TRUE(d.rule);
      EXPECT_EQ(*d.rule, c.rule);
      if (c.message) {
        EXPECT_EQ(d.message, c.message);
      }
    }
    EXPECT_EQ(d.needsProof, c.proof);
  }
  // Refused mode refuses an update even from the pinned host, under its own rule name.
  SitePolicy refused;
  refused.update = UpdateMode::Refused;
  EXPECT_EQ(*Decide(loaded(refused), "p", "endpoint.update", {codec::Value("https://updates.example.test")}, pinned)
                 .rule,
            "remote update refused");
}

// Widenings names only the changes that give the central server more, here the update setting
// before the access one. Narrowing gives an empty list, and erasing an access entry counts as
// widening to full.
TEST(Policy, WideningsSayWhatTheCentralServerGains) {
  const SitePolicy strict = sample();
  SitePolicy wider = strict;
  EXPECT_TRUE(Widenings(strict, wider).empty());
  wider.access["party-2"] = AccessLevel::ReadOnly;  // status only -> read only
  wider.update = UpdateMode::Any;
  const auto said = Widenings(strict, wider);
  ASSERT_EQ(said.size(), 2u);
  EXPECT_NE(said[0].find("from any address"), std::string::npos);
  EXPECT_NE(said[1].find("read every table of instance party-2"), std::string::npos);
  // Narrowing says nothing.
  EXPECT_TRUE(Widenings(wider, strict).empty());
  // Dropping an instance from the list gives it full access again.
  SitePolicy dropped = strict;
  dropped.access.erase("party-1");
  ASSERT_EQ(Widenings(strict, dropped).size(), 1u);
  EXPECT_NE(Widenings(strict, dropped)[0].find("sql.exec"), std::string::npos);
}

// Each change carries setting, before, after and account. A removed entry reads as a change to
// full, and a new entry as a change from full.
TEST(Policy, DifferencesNameEverySettingThatChanged) {
  SitePolicy after = sample();
  after.restartAllowed = true;
  after.access.erase("party-2");
  after.access["party-9"] = AccessLevel::StatusOnly;
  const auto changes = Differences(sample(), after, "root");
  std::vector<std::string> said;
  for (const auto& c : changes) said.push_back(c.setting + " " + c.before + " " + c.after + " " + c.account);
  EXPECT_EQ(said, (std::vector<std::string>{"restart refused allowed root", "access party-2 status-only full root",
                                            "access party-9 full status-only root"}));
}

// Turns each observer call into a string so the test can compare the sequence.
class Recorder : public PolicyObserver {
 public:
  void OnPolicyChange(const PolicyChange& c) override { changes.push_back(c.setting + "=" + c.after + " by " + c.account); }
  void OnPolicyDamaged(std::string_view why) override { damages.emplace_back(why); }
  std::vector<std::string> changes;
  std::vector<std::string> damages;
};

// A save is in force at once and reported to the observers with its account;
// a damaged file puts the process in its fail-closed state until a save.
TEST(CurrentPolicy, SavesAndReloadsAreObserved) {
  testing::TempDir dir;
  const auto file = dir.path() / "policy.json";
  auto recorder = std::make_shared<Recorder>();
  // The observer is registered before the first load so that it sees every later save and reload.
  AddPolicyObserver(recorder);
  LoadPolicy(file);
  // Loading a missing file gives Missing and is not reported as damage.
  EXPECT_EQ(CurrentPolicy()->kind, Kind::Missing);
  SitePolicy p;
  p.logsAllowed = false;
  ASSERT_TRUE(SavePolicy(p, "alice", file));
  EXPECT_EQ(CurrentPolicy()->kind, Kind::Loaded);
  EXPECT_FALSE(CurrentPolicy()->policy.logsAllowed);
  testing::WriteFile(file, "{broken");
  LoadPolicy(file);
  // A broken file on reload gives Damaged, reports the parse failure once, and turns periodic
  // updates off.
  EXPECT_EQ(CurrentPolicy()->kind, Kind::Damaged);
  EXPECT_FALSE(PeriodicUpdatesAllowed());
  p.update = UpdateMode::Refused;
  // A save after damage makes the state Loaded again; update refused keeps periodic updates off.
  ASSERT_TRUE(SavePolicy(p, "bob", file));
  EXPECT_EQ(CurrentPolicy()->kind, Kind::Loaded);
  EXPECT_FALSE(PeriodicUpdatesAllowed());
  // Each save reports only its own change: alice's changes logs, and bob's reports just update,
  // not logs a second time.
  EXPECT_EQ(recorder->changes, (std::vector<std::string>{"logs=refused by alice", "update=refused by bob"}));
  ASSERT_EQ(recorder->damages.size(), 1u);
  EXPECT_NE(recorder->damages[0].find("cannot parse policy.json"), std::string::npos);
}

// UrlOrigin lowercases the host, drops the path, query and user part, adds the default port 443 or
// 80, keeps IPv6 brackets, and returns empty when there is no scheme.
TEST(Gate, UrlOrigins) {
  EXPECT_EQ(UrlOrigin("https://Host.Test/a?b"), "https://host.test:443");
  EXPECT_EQ(UrlOrigin("https://host.test:8443"), "https://host.test:8443");
  EXPECT_EQ(UrlOrigin("http://host.test"), "http://host.test:80");
  EXPECT_EQ(UrlOrigin("https://user@host.test/"), "https://host.test:443");
  EXPECT_EQ(UrlOrigin("https://[::1]/x"), "https://[::1]:443");
  EXPECT_EQ(UrlOrigin("host.test"), "");
}

}  // namespace
}  // namespace varlo::agent::policy
