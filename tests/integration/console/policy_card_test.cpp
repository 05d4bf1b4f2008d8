// The console's Policy cards through a request context, against a real
// storage file and policy file: narrowing is saved at once with the
// console's peer as who changed it, widening asks first with what the
// central server gains, a damaged file is shown and mended by a save.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/policy/current_policy.hpp"
#include "agent/policy/read_only_login.hpp"
#include <nlohmann/json.hpp>

#include "config/deployment.hpp"
#include "config/log.hpp"
#include "crypto/cipher.hpp"
#include "config/storage.hpp"
#include "console/console.hpp"
#include "console/database_jobs.hpp"
#include "console/policy_card.hpp"
#include "support/temp_dir.hpp"
#include "ui/server/app.hpp"

namespace varlo::console {
namespace {

namespace policy = agent::policy;
using ::testing::HasSubstr;
using ::testing::Not;

const crypto::Cipher& policyCipher() {
  static const crypto::Cipher c =
      *crypto::CreateCipher("policy-card-pp", *config::DecodeHex("a0b0c0d0e0f0a1b1c1d1e1f1a2b2"));
  return c;
}

std::string posted(const std::vector<std::pair<std::string, std::string>>& fields) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& [name, value] : fields) array.push_back({{"name", name}, {"value", value}, {"type", "string"}});
  return array.dump();
}

class PolicyCards : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(config::InitStorage(work.path(), policyCipher()));
    config::SetLogsFile(work / "logs");
    config::TInstance a;
    a.PartyID = "party-a";
    a.Type = "pohoda_sk";
    a.MssqlPrefix = "X1";
    // The proof after a change to read only finds nothing listening here:
    // refused at once, so its job ends at once.
    a.MssqlHost = "127.0.0.1";
    a.MssqlPort = 1;
    a.MssqlUser = "reader";
    ASSERT_TRUE(config::ChangeStorage([&](config::StorageData& s) {
      s.Instances = {a};
      return Ok();
    }));
    app = ui::MakeApp("en");
    StartDatabaseJobs();
    policy::LoadPolicy();
  }
  void TearDown() override { EXPECT_TRUE(WaitDatabaseJobsIdle(std::chrono::seconds(30))); }

  // Runs the action as the console's peer "HOST\\admin".
  std::string set(const std::vector<std::pair<std::string, std::string>>& fields) {
    ui::Request request;
    request.method = "POST";
    request.body = posted(fields);
    request.peer = "HOST\\admin";
    ui::Response response;
    ui::Context ctx;
    ctx.app = app.get();
    ctx.request = &request;
    ctx.response = &response;
    std::string html = PolicySet(ctx);
    ops = ctx.ops;
    return html;
  }
  std::string notes() const {
    std::string out;
    for (const auto& op : ops) out += op.Variant + ": " + op.Msg + "\n";
    return out;
  }

  varlo::testing::TempDir work;
  std::unique_ptr<ui::App> app;
  std::vector<ui::JSPatchOp> ops;
};

TEST_F(PolicyCards, NarrowingAppliesAtOnceWideningAsksFirst) {
  // Narrowing: saved at once, by the console's peer.
  std::string html = set({{"Card", "instance"}, {"PartyID", "party-a"}, {"Setting", "access"}, {"Value", "read-only"}});
  EXPECT_THAT(notes(), HasSubstr("success: Policy saved"));
  EXPECT_EQ(policy::CurrentPolicy()->policy.AccessOf("party-a"), policy::AccessLevel::ReadOnly);
  EXPECT_EQ(policy::CurrentPolicy()->changedBy, "HOST\\admin");
  EXPECT_THAT(html, HasSubstr("id=\"policy-instance\""));
  EXPECT_THAT(html, HasSubstr("CREATE&#32;LOGIN"));
  EXPECT_THAT(html, Not(HasSubstr("policy-confirm")));
  EXPECT_THAT(varlo::testing::ReadFile(work / "logs"),
              HasSubstr("Policy changed by HOST\\admin: access party-a full -> read-only"));

  // Widening: nothing saved, the question says what the central server gains.
  html = set({{"Card", "instance"}, {"PartyID", "party-a"}, {"Setting", "access"}, {"Value", "full"}});
  EXPECT_THAT(notes(), Not(HasSubstr("Policy saved")));
  EXPECT_EQ(policy::CurrentPolicy()->policy.AccessOf("party-a"), policy::AccessLevel::ReadOnly);
  EXPECT_THAT(html, HasSubstr("policy-confirm"));
  EXPECT_THAT(html, HasSubstr("read and change any data of instance party-a, and run any statement with sql.exec"));
  // Confirmed: saved.
  html = set({{"Card", "instance"}, {"PartyID", "party-a"}, {"Setting", "access"}, {"Value", "full"}, {"Confirmed", "yes"}});
  EXPECT_THAT(notes(), HasSubstr("success: Policy saved"));
  EXPECT_EQ(policy::CurrentPolicy()->policy.AccessOf("party-a"), policy::AccessLevel::Full);

  // The agent-wide card: each setting narrowed (saved at once), widened
  // (asked first, with what the central server gains), then confirmed.
  const struct {
    const char* setting;
    const char* narrower;
    const char* wider;
    const char* gain;
  } cases[] = {
      {"restart", "refused", "allowed", "restart this agent at any time"},
      {"update", "refused", "pinned", "from the deployment&#39;s update host"},
      {"update", "refused", "any", "from any address it names"},
      {"logs", "refused", "allowed", "read this agent&#39;s whole log"},
  };
  for (const auto& c : cases) {
    html = set({{"Card", "agent"}, {"Setting", c.setting}, {"Value", c.narrower}});
    EXPECT_THAT(notes(), HasSubstr("Policy saved")) << c.setting << " " << c.narrower;
    html = set({{"Card", "agent"}, {"Setting", c.setting}, {"Value", c.wider}});
    EXPECT_THAT(html, HasSubstr("id=\"policy-agent\"")) << c.setting;
    EXPECT_THAT(html, HasSubstr(c.gain)) << c.setting << " " << c.wider;
    EXPECT_THAT(notes(), Not(HasSubstr("Policy saved"))) << c.setting << " " << c.wider;
    set({{"Card", "agent"}, {"Setting", c.setting}, {"Value", c.wider}, {"Confirmed", "yes"}});
    EXPECT_THAT(notes(), HasSubstr("Policy saved")) << c.setting << " " << c.wider;
  }
  EXPECT_EQ(policy::CurrentPolicy()->policy, policy::SitePolicy{});
  // Bad values and unknown instances change nothing.
  const auto before = policy::CurrentPolicy()->policy;
  set({{"Card", "agent"}, {"Setting", "restart"}, {"Value", "maybe"}});
  EXPECT_THAT(notes(), HasSubstr("error: bad value for restart: maybe"));
  set({{"Card", "instance"}, {"PartyID", "nobody"}, {"Setting", "access"}, {"Value", "status-only"}});
  EXPECT_THAT(notes(), HasSubstr("error: instance not found: nobody"));
  EXPECT_EQ(policy::CurrentPolicy()->policy, before);
}

TEST_F(PolicyCards, ADamagedFileIsShownAndMendedByASave) {
  varlo::testing::WriteFile(policy::PolicyFile(), "{\"version\": 1, \"access\": ");
  policy::LoadPolicy();
  EXPECT_THAT(PolicyBanner(), HasSubstr("The policy file cannot be used: cannot parse policy.json"));
  // Everything but the status is refused meanwhile: a save asks first.
  std::string html = set({{"Card", "agent"}, {"Setting", "logs"}, {"Value", "refused"}});
  EXPECT_THAT(html, HasSubstr("policy-damaged"));
  EXPECT_THAT(html, HasSubstr("restart this agent at any time"));
  EXPECT_THAT(html, Not(HasSubstr("read this agent&#39;s whole log")));
  EXPECT_EQ(policy::CurrentPolicy()->kind, policy::PolicyFileState::Kind::Damaged);
  html = set({{"Card", "agent"}, {"Setting", "logs"}, {"Value", "refused"}, {"Confirmed", "yes"}});
  EXPECT_THAT(notes(), HasSubstr("success: Policy saved"));
  EXPECT_EQ(policy::CurrentPolicy()->kind, policy::PolicyFileState::Kind::Loaded);
  EXPECT_FALSE(policy::CurrentPolicy()->policy.logsAllowed);
  EXPECT_THAT(PolicyBanner(), Not(HasSubstr("cannot be used")));
  EXPECT_THAT(html, Not(HasSubstr("policy-damaged")));
}

// The T-SQL for a read-only login: names from the settings only as escaped
// literals, every statement's names through QUOTENAME, no password in it.
TEST(ReadOnlyLoginScript, QuotesNamesAndHoldsNoSecret) {
  EXPECT_EQ(policy::QuotedSqlName("a]b"), "[a]]b]");
  EXPECT_EQ(policy::SqlTextLiteral("it's"), "N'it''s'");
  const std::string script = policy::ReadOnlyLoginScript("X'1]\n--", "reader'x");
  EXPECT_THAT(script, HasSubstr("DECLARE @prefix sysname = N'X''1]\n--';"));
  EXPECT_THAT(script, HasSubstr("DECLARE @login sysname = N'reader''x';"));
  EXPECT_THAT(script, HasSubstr("DECLARE @password nvarchar(128) = N'';"));
  EXPECT_THAT(script, HasSubstr("QUOTENAME(@login)"));
  EXPECT_THAT(script, HasSubstr("db_datareader"));
  EXPECT_THAT(script, Not(HasSubstr("db_owner")));
  EXPECT_THAT(script, Not(HasSubstr("db_datawriter")));
  // No text from the settings in a comment line.
  std::size_t at = 0;
  while ((at = script.find("--", at)) != std::string::npos) {
    const std::size_t end = script.find('\n', at);
    const std::string comment = script.substr(at, end - at);
    EXPECT_THAT(comment, Not(HasSubstr("X'1"))) << comment;
    at = end;
  }
  EXPECT_EQ(policy::ReadOnlyLoginName("X1"), "varlo_reader_X1");
}

}  // namespace
}  // namespace varlo::console
