// The console's screens as HTML and its actions through a request context,
// against a real storage file, a private stand-in service registry and the
// TDS test server. What the browser does with them is tested in the browser.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <future>
#include <regex>

#include "agent/sql/local_sql_connection.hpp"
#include "config/deployment.hpp"
#include "config/log.hpp"
#include "config/storage.hpp"
#include "console/bindings.hpp"
#include "console/console.hpp"
#include "console/database_jobs.hpp"
#include "sql_server_fixture.hpp"
#include "support/immutable_file.hpp"
#include "support/temp_dir.hpp"
#include "support/thread_count.hpp"
#include "ui/element/elements.hpp"
#include "ui/live/element_tree.hpp"
#include "ui/server/app.hpp"
#include "agent/instance_start.hpp"
#include "support/pohoda_statements.hpp"

namespace varlo::console {
namespace {

using config::TInstance;
using ::testing::HasSubstr;
using ::testing::Not;
using varlo::testing::ReadFile;
using varlo::testing::TempDir;
using varlo::testing::WriteFile;

// Built once and shared by the tests of this file, with its own passphrase and key. Both
// dereferences require CreateCipher and DecodeHex to succeed.
const crypto::Cipher& testCipher() {
  static const crypto::Cipher c =
      *crypto::CreateCipher("screens-test-pp", *config::DecodeHex("a0b0c0d0e0f0a1b1c1d1e1f1a2b2"));
  return c;
}

// The host holds "<", ">" and "&", so every page must escape it. Both passwords are distinct
// strings the tests search for, to show that no page prints them.
TInstance instance(const std::string& partyID, const std::string& status) {
  TInstance i;
  i.Type = "pohoda_sk";
  i.Status = status;
  i.PartyID = partyID;
  i.MssqlHost = "db<1>&co";
  i.MssqlPort = 1433;
  i.MssqlUser = "sa";
  i.MssqlPrefix = "X1";
  i.MssqlPwd = "sql-secret-1";
  i.PohodaPwd = "app-secret-2";
  return i;
}

// Posted items as the page sends them: name, value and type of each field.
std::string items(const std::vector<std::pair<std::string, std::string>>& fields) {
  // Turns pairs into the JSON array a posted form sends: one object per field, holding its name,
  // its value and type "string". An empty vector gives "[]", which is also call's default body.
  nlohmann::json array = nlohmann::json::array();
  for (const auto& [name, value] : fields) array.push_back({{"name", name}, {"value", value}, {"type", "string"}});
  return array.dump();
}

// Each test gets its own storage and log files, its own service-manager directory, a fresh English
// app and running database jobs. TearDown waits for those jobs before the app is destroyed.
class ConsoleScreens : public ::testing::Test {
 protected:
  // The last argument 1 makes setenv overwrite any existing value, so the screens see the empty
  // temporary registry, whatever the environment held before.
  void SetUp() override {
    ::setenv("SERVICE_MANAGER_DIR", (registry.path()).c_str(), 1);
    ::setenv("service_name", "varlo-console-test", 1);
    ASSERT_TRUE(config::InitStorage(work.path(), testCipher()));
    config::SetLogsFile(work / "logs");
    app = ui::MakeApp("en");
    // The pages as the database answers them: every action waits for its
    // database job (tests of the placeholder set a window of 0).
    StartDatabaseJobs();
    // With a one-minute window an action waits for its job and answers with the finished page. The
    // StalledDatabase tests set 0 to get the placeholder at once.
    SetDatabaseAnswerWindow(std::chrono::minutes(1));
  }
  void TearDown() override {
    // No job outlives the application its placeholders belong to.
    EXPECT_TRUE(WaitDatabaseJobsIdle(std::chrono::seconds(30)));
    // The answer window and the console SQL time limit are set through free functions. Values a
    // test changed are put back here so they do not carry into the next test.
    SetDatabaseAnswerWindow(kDefaultAnswerWindow);
    agent::SetConsoleSqlTimeLimit(agent::kConsoleSqlTimeLimit);
    ::unsetenv("SERVICE_MANAGER_DIR");
    ::unsetenv("service_name");
  }

  void store(std::vector<TInstance> instances) {
    ASSERT_TRUE(config::ChangeStorage([&](config::StorageData& s) -> varlo::Status {
      s.Instances = std::move(instances);
      return Ok();
    }));
  }
  std::vector<TInstance> fromFile() {
    config::StorageData data;
    EXPECT_TRUE(config::loadStorage(data));
    return data.Instances;
  }

  // Runs an action with posted items; `ops` receives the queued operations.
  std::string call(const ui::ActionFn& action, const std::string& body = "[]",
                   std::vector<ui::JSPatchOp>* ops = nullptr) {
    // Builds a POST with the items as body, and a context tying the app, request and response
    // together. The action's return value is the HTML it answers with; ctx.ops holds the notices
    // and patches it queued.
    ui::Request request;
    request.method = "POST";
    request.body = body;
    ui::Response response;
    ui::Context ctx;
    ctx.app = app.get();
    ctx.request = &request;
    ctx.response = &response;
    std::string html = action(ctx);
    // Copied only when asked for, and assigned rather than appended, so ops from an earlier call
    // are replaced.
    if (ops) *ops = ctx.ops;
    return html;
  }

  // Flattens each op to "Op/Variant: Msg", e.g. "notify/success: Instance saved", so a whole
  // sequence compares in one matcher.
  static std::vector<std::string> notes(const std::vector<ui::JSPatchOp>& ops) {
    std::vector<std::string> out;
    for (const auto& op : ops) out.push_back(op.Op + "/" + op.Variant + ": " + op.Msg);
    return out;
  }

  // work holds the storage file "data" and the log file "logs"; registry is the directory
  // SERVICE_MANAGER_DIR names.
  TempDir work;
  TempDir registry;
  std::unique_ptr<ui::App> app;
};

// With no instances and no installed service, the dashboard shows its empty state and links to its
// actions. "&amp;" shows that the button label is escaped.
TEST_F(ConsoleScreens, EmptyDashboard) {
  const std::string html = call(Home);
  EXPECT_THAT(html, HasSubstr("id=\"" + pageTarget().ID + "\""));
  for (const char* text : {"Dashboard", "Control Panel", " Add Instance", " View Logs", "No Instances Configured",
                           "0 active", "Service Health", "NOT INSTALLED", "Install &amp; Start",
                           "/console-agent-instancenew", "/console-agent-logs", "/console-agent-serviceinstallstart"}) {
    EXPECT_THAT(html, HasSubstr(text)) << text;
  }
}

// One record running, one without status, one stopped. The empty status counts as stopped, which
// gives "1 active", one Disable and two Enable. The unknown type gets no POHODA SK label, and its
// empty user and prefix show as an em dash.
TEST_F(ConsoleScreens, RowsShowStateEscapedDataAndNoStoredPassword) {
  TInstance other = instance("p-2", "");
  other.Type = "unknown";
  other.MssqlUser = "";
  other.MssqlPrefix = "";
  store({instance("p<1>", "running"), other, instance("p-3", "stopped")});
  const std::string html = call(Home);
  EXPECT_THAT(html, Not(HasSubstr("sql-secret-1")));
  EXPECT_THAT(html, Not(HasSubstr("app-secret-2")));
  EXPECT_THAT(html, Not(HasSubstr("db<1>")));
  // The host appears only escaped, followed by its port.
  EXPECT_THAT(html, HasSubstr("db&lt;1&gt;&amp;co:1433"));
  EXPECT_THAT(html, HasSubstr(">p&lt;1&gt;<"));
  EXPECT_THAT(html, HasSubstr("1 active"));
  EXPECT_THAT(html, HasSubstr("\u2014"));  // no user or prefix
  struct Count {
    const char* text;
    std::size_t want;
  };
  for (const Count& c : {Count{">ACTIVE<", 1}, Count{">STOPPED<", 2}, Count{" Disable", 1}, Count{" Enable", 2},
                         Count{">POHODA SK<", 2}, Count{"/console-agent-instanceedit", 3},
                         Count{"/console-agent-companies", 3}}) {
    std::size_t n = 0;
    // Counts every occurrence by restarting the search one character past the last hit.
    for (auto at = html.find(c.text); at != std::string::npos; at = html.find(c.text, at + 1)) ++n;
    EXPECT_EQ(n, c.want) << c.text;
  }
}

// The page around the dashboard is compacted as a whole (comments removed):
// data texts that look like comment markers must not take markup with them.
TEST_F(ConsoleScreens, RowsSurviveThePageCompaction) {
  TInstance first = instance("p-1", "running");
  first.MssqlUser = "a/*";
  TInstance second = instance("p-2", "");
  second.MssqlPrefix = "*/b";
  TInstance third = instance("p-3", "");
  third.MssqlUser = "x\n  // y";
  store({first, second, third});
  // Trim compacts the whole page at once, as the page around the dashboard is compacted.
  const std::string page = ui::Trim(call(Home));
  std::size_t edits = 0;
  for (auto at = page.find("/console-agent-instanceedit"); at != std::string::npos;
       at = page.find("/console-agent-instanceedit", at + 1)) {
    ++edits;
  }
  // Three edit links remaining means no row was swallowed by the compaction.
  EXPECT_EQ(edits, 3u) << page;
  auto tree = ui::parsedHtmlToJSElement(page);
  ASSERT_TRUE(tree.has_value());
  const std::string json = ui::ToJson(*tree);
  // The values survive as text; in the third, the newline is dropped and the rest kept.
  for (const char* text : {"\"a/*\"", "\"*/b\"", "\"x  // y\""}) EXPECT_THAT(json, HasSubstr(text)) << text;
}

// The steps run in turn on one file. Enabling "a" gives two active, then disabling "b" gives one.
// Each answer is empty HTML plus two outline patches, for the row and for the counter; only
// enabling adds a notice.
TEST_F(ConsoleScreens, EnableAndDisableAnswerWithTheRowAndTheCounterInPlace) {
  store({instance("a", "stopped"), instance("b", "running"), instance("c", "stopped")});
  struct Step {
    std::string (*action)(ui::Context&);
    const char* party;
    std::vector<std::string> notes;
    const char* counter;
    const char* state;
    std::vector<const char*> statuses;
  };
  const std::vector<Step> steps{
      {InstanceEnable, "a", {"notify/success: You need to restart the service in order to make it available."},
       "2 active", ">ACTIVE<", {"running", "running", "stopped"}},
      {InstanceDisable, "b", {}, "1 active", ">STOPPED<", {"running", "stopped", "stopped"}},
  };
  for (const Step& step : steps) {
    std::vector<ui::JSPatchOp> ops;
    // The row posts its PartyID and Type, and the action finds the record by PartyID.
    const std::string html = call(step.action, items({{"PartyID", step.party}, {"Type", "pohoda_sk"}}), &ops);
    EXPECT_EQ(html, "") << "no answer of its own: the page container stays";
    std::vector<std::string> notices;
    std::vector<std::pair<std::string, std::string>> replaced;
    for (const auto& op : ops) {
      // Any op other than a notice is kept as "Op Tgt" with its HTML. The row must come first and
      // the counter second.
      if (op.Op == "notify") notices.push_back(notes({op})[0]);
      else replaced.emplace_back(op.Op + " " + op.Tgt, op.Html);
    }
    EXPECT_EQ(notices, step.notes) << step.party;
    ASSERT_EQ(replaced.size(), 2u) << step.party;
    EXPECT_EQ(replaced[0].first, "outline " + InstanceRowID(step.party));
    EXPECT_THAT(replaced[0].second, HasSubstr(step.state));
    EXPECT_THAT(replaced[0].second, HasSubstr("id=\"" + InstanceRowID(step.party) + "\""));
    EXPECT_EQ(replaced[1].first, "outline instances-active");
    EXPECT_THAT(replaced[1].second, HasSubstr(step.counter));
    EXPECT_THAT(replaced[1].second, HasSubstr("id=\"instances-active\""));
    // Each fragment must build the same tree through htmlToJSElement as through the HTML5 parser.
    for (const auto& [what, part] : replaced) {
      auto tree = ui::htmlToJSElement(part);
      auto parsed = ui::parsedHtmlToJSElement(part);
      ASSERT_TRUE(tree.has_value() && parsed.has_value()) << what;
      EXPECT_EQ(ui::ToJson(*tree), ui::ToJson(*parsed)) << what;
    }
    const auto stored = fromFile();
    // step.statuses lists the expected status of every stored record, in file order.
    for (std::size_t i = 0; i < stored.size(); ++i) EXPECT_EQ(stored[i].Status, step.statuses[i]) << step.party << i;
  }

  // An instance no longer stored: the set of rows changed, the whole
  // dashboard answers.
  struct Case {
    std::string (*action)(ui::Context&);
    const char* want;
  };
  // "gone" is not stored. After the steps "a" is running and "b" and "c" are stopped, so the whole
  // dashboard comes back, with "1 active" and the row of "c", next to an error notice.
  for (const Case& c : {Case{InstanceEnable, "notify/error: Failed to enable instance: instance not found: gone"},
                        Case{InstanceDisable, "notify/error: Failed to disable instance: instance not found: gone"}}) {
    std::vector<ui::JSPatchOp> ops;
    const std::string html = call(c.action, items({{"PartyID", "gone"}}), &ops);
    EXPECT_THAT(notes(ops), ::testing::ElementsAre(c.want));
    EXPECT_THAT(html, HasSubstr("1 active"));
    EXPECT_THAT(html, HasSubstr(InstanceRowID("c")));
  }
}

TEST_F(ConsoleScreens, RowIdsAreDistinctValidIdsMadeFromThePartyId) {
  // The row ID is "instance-" plus each byte of the PartyID as two lowercase hex digits. The bytes
  // 0x61 0x3c 0x31 0x3e of "a<1>" give "613c313e". "ab" (6162) and "a b" (612062) therefore
  // differ, and the empty ID leaves only the prefix.
  EXPECT_EQ(InstanceRowID("a<1>"), "instance-613c313e");
  EXPECT_NE(InstanceRowID("ab"), InstanceRowID("a b"));
  EXPECT_EQ(InstanceRowID(""), "instance-");
}

// The answers of fetches and calls become element trees; the screens' markup
// is read without the HTML5 parser (the dashboard at least), and every tree
// is the one the parser builds.
TEST_F(ConsoleScreens, ScreensBecomeTheParsersElementTrees) {
  // PartyIDs holding "<", a double quote, "&" and "'" test escaping in every screen, attribute
  // values included.
  store({instance("p<1>", "running"), instance("p-2 \"&'", "stopped")});
  struct Screen {
    const char* name;
    std::string (*action)(ui::Context&);
    std::string body;
  };
  const std::vector<Screen> screens{
      {"dashboard", Home, "[]"},
      {"list", List, "[]"},
      {"new instance", InstanceNew, "[]"},
      {"edit", InstanceEdit, items({{"PartyID", "p<1>"}})},
      {"logs", Logs, "[]"},
  };
  // Every screen must build the same tree through htmlToJSElement as through the HTML5 parser.
  for (const Screen& screen : screens) {
    const std::string html = call(screen.action, screen.body);
    auto tree = ui::htmlToJSElement(html);
    auto parsed = ui::parsedHtmlToJSElement(html);
    ASSERT_TRUE(tree.has_value() && parsed.has_value()) << screen.name;
    EXPECT_EQ(ui::ToJson(*tree), ui::ToJson(*parsed)) << screen.name;
    // Function pointers are compared: only the dashboard and the list must also pass
    // readSimpleTree.
    if (screen.action == Home || screen.action == List) {
      EXPECT_TRUE(ui::readSimpleTree(html).has_value()) << screen.name;
    }
  }
}

TEST_F(ConsoleScreens, EditorNewAndEdit) {
  // InstanceNew needs no posted fields. The form starts at port 1433 with type pohoda_sk, offers
  // both the test and the save action, and has no Instance ID field.
  const std::string fresh = call(InstanceNew);
  for (const char* text : {"New Instance", "add_circle", "value=\"1433\"", "Pohoda SK", "Pohoda CZ", "Pamica",
                           "/console-agent-instancesave", "Save Configuration", "value=\"test\"", "value=\"save\""}) {
    EXPECT_THAT(fresh, HasSubstr(text)) << text;
  }
  EXPECT_THAT(fresh, Not(HasSubstr("Instance ID")));
  EXPECT_THAT(fresh, HasSubstr("value=\"pohoda_sk\""));  // the type's hidden input

  // The row posts no password; even a posted one is not shown again.
  const std::string edit = call(InstanceEdit, items({{"PartyID", "p<9>"}, {"Type", "pamica"}, {"MssqlPwd", "typed"}}));
  // The edit form shows the escaped PartyID and carries a PartyID input that posts it back with
  // the form.
  for (const char* text : {"Edit Instance", "settings", "Instance ID", ">p&lt;9&gt;<", "name=\"PartyID\""}) {
    EXPECT_THAT(edit, HasSubstr(text)) << text;
  }
  EXPECT_THAT(edit, Not(HasSubstr("typed")));
}

// Host, port and user equal the stored ones, so the empty password inputs keep both stored
// passwords. Type, prefix and Action take the posted values, and the stored status "running"
// stays.
TEST_F(ConsoleScreens, SaveKeepsStoredPasswordsUnlessNewOnesAreTyped) {
  store({instance("a", "running")});
  std::vector<ui::JSPatchOp> ops;
  const auto form = [](const std::string& mssqlPwd) {
    return items({{"PartyID", "a"}, {"Type", "pohoda_cz"}, {"MssqlHost", "db<1>&co"}, {"MssqlPort", "1433"},
                  {"MssqlUser", "sa"}, {"MssqlPrefix", "X2"}, {"MssqlPwd", mssqlPwd}, {"PohodaPwd", ""},
                  {"Action", "save"}});
  };
  std::string html = call(InstanceSave, form(""), &ops);
  EXPECT_THAT(notes(ops), ::testing::ElementsAre("notify/success: Instance saved"));
  EXPECT_THAT(html, HasSubstr("1 active")) << "the stored status is kept";
  auto stored = fromFile();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].MssqlPwd, "sql-secret-1");
  EXPECT_EQ(stored[0].PohodaPwd, "app-secret-2");
  EXPECT_EQ(stored[0].MssqlPrefix, "X2");
  EXPECT_EQ(stored[0].Type, "pohoda_cz");
  EXPECT_EQ(stored[0].Status, "running");
  EXPECT_EQ(stored[0].Action, "save");

  // The second save types only the SQL password. It replaces the stored one, the empty Pohoda
  // input still keeps "app-secret-2", and the raw file does not contain "new-one".
  call(InstanceSave, form("new-one"), &ops);
  EXPECT_EQ(fromFile()[0].MssqlPwd, "new-one");
  EXPECT_EQ(fromFile()[0].PohodaPwd, "app-secret-2");
  EXPECT_THAT(ReadFile(work / "data"), Not(HasSubstr("new-one")));
}

// A save follows the rule of a test: an empty password input keeps the
// stored SQL password only while host, port and user are the ones it was
// stored with. Otherwise the stored password would go, at the next
// diagnostics run or service start, to whatever server the form named.
TEST_F(ConsoleScreens, SaveKeepsTheStoredPasswordOnlyForItsOwnServer) {
  // Only host, port and user decide. With an empty password, any one of them changed refuses the
  // save; a typed password is saved for any server.
  struct Case {
    const char* name;
    std::string host, port, user, password;
    bool wantSaved;
    std::string wantPassword;  // stored afterwards
  };
  const Case cases[] = {
      {"other port", "db<1>&co", "1500", "sa", "", false, "sql-secret-1"},
      {"other host", "capture.example", "1433", "sa", "", false, "sql-secret-1"},
      {"other user", "db<1>&co", "1433", "other", "", false, "sql-secret-1"},
      {"same login", "db<1>&co", "1433", "sa", "", true, "sql-secret-1"},
      {"other port, password typed", "db<1>&co", "1500", "sa", "typed-pw", true, "typed-pw"},
  };
  for (const Case& c : cases) {
    // Restored per case, because a successful save in the previous case changed the file.
    store({instance("a", "running")});  // db<1>&co, 1433, sa, sql-secret-1
    const std::string before = ReadFile(work / "data");
    std::vector<ui::JSPatchOp> ops;
    const std::string html =
        call(InstanceSave,
             items({{"PartyID", "a"}, {"Type", "pohoda_sk"}, {"MssqlHost", c.host}, {"MssqlPort", c.port},
                    {"MssqlUser", c.user}, {"MssqlPrefix", "X1"}, {"MssqlPwd", c.password}, {"Action", "save"}}),
             &ops);
    const auto stored = fromFile();
    ASSERT_EQ(stored.size(), 1u) << c.name;
    EXPECT_EQ(stored[0].MssqlPwd, c.wantPassword) << c.name;
    // Saved cases end here; the rest checks a refusal.
    if (c.wantSaved) {
      EXPECT_THAT(notes(ops), ::testing::ElementsAre("notify/success: Instance saved")) << c.name;
      EXPECT_EQ(stored[0].MssqlHost, c.host) << c.name;
      EXPECT_EQ(std::to_string(stored[0].MssqlPort), c.port) << c.name;
      continue;
    }
    // A refusal queues no notice and writes nothing. It answers with the form again: the entered
    // host stays, escaped, in its input, and the stored password is absent.
    EXPECT_TRUE(ops.empty()) << c.name;
    EXPECT_EQ(ReadFile(work / "data"), before) << c.name << ": nothing is stored";
    EXPECT_THAT(html, HasSubstr("Configuration Error")) << c.name;
    EXPECT_THAT(html, HasSubstr("password required")) << c.name;
    EXPECT_THAT(html, HasSubstr("value=\"" + ui::HtmlEscape(c.host) + "\"")) << c.name << ": the entered values stay";
    EXPECT_THAT(html, Not(HasSubstr("sql-secret-1"))) << c.name;
  }
}

TEST_F(ConsoleScreens, SaveOfANewInstanceAndAFailingWrite) {
  std::vector<ui::JSPatchOp> ops;
  // No PartyID is posted, so one is drawn: 36 characters, the length of a UUID in its hyphenated
  // text form. The new record shows as stopped.
  const std::string html = call(InstanceSave, items({{"Type", "pamica"}, {"MssqlHost", "h"}, {"Action", "save"}}), &ops);
  EXPECT_THAT(notes(ops), ::testing::ElementsAre("notify/success: Instance saved"));
  auto stored = fromFile();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].PartyID.size(), 36u);
  EXPECT_THAT(html, HasSubstr(">STOPPED<"));

  // A storage file that cannot be replaced makes the write fail. (A file
  // that does not load is kept aside and written anew, so it would not.)
  if (!varlo::testing::SetImmutable(work / "data", true)) GTEST_SKIP() << "the immutable attribute cannot be set here";
  // The destructor clears the attribute when the test leaves this scope, by its end or by a failed
  // assertion, so the temporary directory can be removed.
  struct Writable {
    std::filesystem::path file;
    ~Writable() { varlo::testing::SetImmutable(file, false); }
  } writableAgain{work / "data"};
  // With the file immutable the write fails: no notice, and the form returns with the error and
  // the entered host escaped.
  const std::string banner =
      call(InstanceSave, items({{"Type", "pamica"}, {"MssqlHost", "kept<host>"}, {"Action", "save"}}), &ops);
  EXPECT_TRUE(ops.empty());
  EXPECT_THAT(banner, HasSubstr("Configuration Error"));
  EXPECT_THAT(banner, HasSubstr("value=\"kept&lt;host&gt;\""));
}

TEST_F(ConsoleScreens, LogsShownEscapedAndCleared) {
  // A log line holding markup and "&", which the page must show escaped.
  WriteFile(work / "logs", "2026-01-01 10:00:00: Error: <b>bad</b> & worse\n");
  std::string html = call(Logs);
  EXPECT_THAT(html, HasSubstr("&lt;b&gt;bad&lt;/b&gt; &amp; worse"));
  EXPECT_THAT(html, Not(HasSubstr("No logs available")));
  for (const char* text : {"varlo-agent-logs", "service output", " reload", " clear", "Live",
                           "Press ESC or click red button to close", "/console-agent-home"}) {
    EXPECT_THAT(html, HasSubstr(text)) << text;
  }
  std::vector<ui::JSPatchOp> ops;
  // LogsClear empties the log file and answers with the empty log view and a success notice.
  html = call(LogsClear, "[]", &ops);
  EXPECT_THAT(notes(ops), ::testing::ElementsAre("notify/success: Logs cleared"));
  EXPECT_THAT(html, HasSubstr("No logs available"));
  EXPECT_EQ(ReadFile(work / "logs"), "");
}

using testing::kPohodaCompaniesSent;

TEST_F(ConsoleScreens, CompaniesWithUIDsAndTheErrorPanel) {
  // Three rows under two ICOs. The page lists one per ICO, so "Alfa old" of 2023 is not shown and
  // the count is 2.
  auto server = testing::StartSqlServer({testing::ResultFor(
      kPohodaCompaniesSent,
      {{{"name", "ID"}, {"type", "int"}}, {{"name", "ICO"}, {"type", "varchar"}}, {{"name", "Rok"}, {"type", "int"}},
       {{"name", "Firma"}, {"type", "varchar"}}},
      {{1, "111", 2024, "Alfa <&> s.r.o."}, {2, "111", 2023, "Alfa old"}, {3, "222", 2024, "Beta"}})});
  TInstance db = testing::InstanceFor(*server);
  db.PartyID = "p1";
  store({db});

  const std::string page = call(Companies, items({{"PartyID", "p1"}, {"Type", "pohoda_sk"}}));
  EXPECT_THAT(page, HasSubstr("2 companies found"));
  EXPECT_THAT(page, HasSubstr("Alfa &lt;&amp;&gt; s.r.o."));
  EXPECT_THAT(page, Not(HasSubstr("Alfa old")));
  EXPECT_THAT(page, HasSubstr("/console-agent-generateuid"));

  std::vector<ui::JSPatchOp> ops;
  // Asks for the UID of p1's ICO 111; here the type is posted as PartyType.
  const auto request = items({{"PartyID", "p1"}, {"ICO", "111"}, {"PartyType", "pohoda_sk"}});
  const std::string after = call(GenerateUID, request, &ops);
  EXPECT_THAT(notes(ops), ::testing::ElementsAre("notify/success: UID generated"));
  std::smatch uid;
  // The generated UID appears in the page in the 8-4-8 shape and is then looked for in the raw
  // storage file.
  ASSERT_TRUE(std::regex_search(after, uid, std::regex(">([0-9a-z]{8}-[0-9a-z]{4}-[0-9a-z]{8})<")));
  EXPECT_THAT(after, HasSubstr("check_circle"));
  const std::string data = ReadFile(work / "data");
  EXPECT_THAT(data, HasSubstr(uid[1].str()));

  // The same pair again gives an error notice and leaves the file bytes unchanged.
  call(GenerateUID, request, &ops);
  EXPECT_THAT(notes(ops), ::testing::ElementsAre(
                              "notify/error: Failed to generate UID: identifier already exists for this company"));
  EXPECT_EQ(ReadFile(work / "data"), data);

  // An unknown PartyID gives the error panel, with the ID escaped in its message.
  const std::string missing = call(Companies, items({{"PartyID", "no<such>"}}));
  EXPECT_THAT(missing, HasSubstr("Error Loading Companies"));
  EXPECT_THAT(missing, HasSubstr("instance not found: no&lt;such&gt;"));
}

// The ticket of a placeholder's "Check again" button.
std::string ticketOf(const std::string& html) {
  // Finds "Ticket", then "value" within 40 characters, then a run of 24 letters and digits within
  // 12 more; the lazy repeats take the nearest match. Returns "" when nothing matches, and callers
  // assert against that.
  std::smatch found;
  if (!std::regex_search(html, found, std::regex("Ticket.{1,40}?value.{1,12}?([A-Za-z0-9]{24})"))) return "";
  return found[1].str();
}

// The server knows only the companies statement, with hold set, so each query reaching it stays
// unanswered. WaitForHeldQuery reports when one has arrived; the tests end such queries only by
// cancelling them.
class StalledDatabase : public ConsoleScreens {
 protected:
  void SetUp() override {
    ConsoleScreens::SetUp();
    server = testing::StartSqlServer({{{"sql", kPohodaCompaniesSent}, {"hold", true}}});
  }
  // `count` instances p1, p2, ... whose databases are all on the held server.
  void storeParties(int count) {
    // Every instance gets the same held server, so each job's query ends up held.
    std::vector<TInstance> instances;
    for (int i = 1; i <= count; ++i) {
      TInstance db = testing::InstanceFor(*server);
      db.PartyID = "p" + std::to_string(i);
      instances.push_back(db);
    }
    store(instances);
  }
  long recorded(const char* kind) {
    // Counts the logged requests that contain the given key, e.g. "login" for each session opened
    // and "attention" for each cancellation sent.
    const auto requests = server->requests();
    return std::count_if(requests.begin(), requests.end(), [&](const nlohmann::json& r) { return r.contains(kind); });
  }
  // The items a dashboard row posts for instance p<i>.
  static std::string party(int i) { return items({{"PartyID", "p" + std::to_string(i)}, {"Type", "pohoda_sk"}}); }

  static constexpr std::chrono::seconds kBound{15};  // guards against a hang only
  std::unique_ptr<testing::TdsTestServer> server;
};

// Clicks on the companies of instances whose database holds the query: the
// action answers at once with a placeholder; a click for an instance whose
// job is queued or running joins it; kDatabaseJobThreads jobs run, each with
// one database session, kDatabaseJobQueue more wait, and beyond that the
// page says so at once. The figures are printed.
TEST_F(StalledDatabase, RepeatedClicksKeepThreadsAndSessionsBounded) {
  // kDatabaseJobThreads jobs run and kDatabaseJobQueue wait, so kParties instances fill both; one
  // more, kParties + 1, finds no room.
  constexpr int kParties = static_cast<int>(kDatabaseJobThreads + kDatabaseJobQueue);
  storeParties(kParties + 1);
  // A window of 0 makes every click answer at once with a placeholder.
  SetDatabaseAnswerWindow(std::chrono::milliseconds(0));
  const int first = testing::ThreadsNow();
  const auto click = [&](int i) {
    const std::string html = call(Companies, party(i));
    EXPECT_THAT(html, HasSubstr("Reading the companies from the database of p" + std::to_string(i)));
    EXPECT_THAT(html, HasSubstr("Check again"));
  };
  // The first three clicks start or queue jobs. The wait below lasts until as many queries as job
  // threads are held, so every thread is busy.
  for (int i = 1; i <= 3; ++i) click(i);
  for (std::size_t i = 0; i < kDatabaseJobThreads; ++i) ASSERT_TRUE(server->WaitForHeldQuery(kBound));
  // The job threads and the SQL layer's own (its statements' watchdog) are
  // there now; further clicks add none.
  const int before = testing::ThreadsNow();
  int most = before;
  constexpr int kRounds = 20;
  // Rounds 2 to kRounds click the same three parties again. Each click joins the job already
  // queued or running, so the thread count sampled after each one must stay at before.
  for (int round = 1; round < kRounds; ++round) {
    for (int i = 1; i <= 3; ++i) {
      click(i);
      most = std::max(most, testing::ThreadsNow());
    }
  }
  // Parties 4 to kParties fill the rest of the queue and get the waiting placeholder. The next
  // party finds the queue full and is refused in the page itself, without a placeholder.
  for (int i = 4; i <= kParties; ++i) EXPECT_THAT(call(Companies, party(i)), HasSubstr("database-waiting"));
  const std::string refused = call(Companies, party(kParties + 1));
  EXPECT_THAT(refused, HasSubstr("The database did not answer in time: earlier requests are still waiting on it."));
  EXPECT_THAT(refused, Not(HasSubstr("database-waiting")));
  most = std::max(most, testing::ThreadsNow());

  // One thread and one open connection per running job, and exactly that many logins.
  EXPECT_EQ(DatabaseJobThreads(), kDatabaseJobThreads);
  EXPECT_EQ(agent::OpenLocalConnections(), kDatabaseJobThreads);
  EXPECT_EQ(recorded("login"), static_cast<long>(kDatabaseJobThreads)) << "one session per running job";
  // Clicks: 3 in the first round and 3 in each further round, 3 * kRounds = 60 in all, plus
  // kParties - 3 queued and 1 refused, giving 3 * kRounds + kParties - 2.
  std::cout << 3 * kRounds + kParties - 2 << " clicks: threads " << first << " before the first, " << before
            << " after the first three, at most " << most << " after any; database sessions "
            << agent::OpenLocalConnections() << "\n";
  // RecordProperty adds the same figures to the test report.
  RecordProperty("threads_first", first);
  RecordProperty("threads_before", before);
  RecordProperty("threads_most", most);
  EXPECT_EQ(most, before);

  // Stopped: the queued jobs never reach the database.
  StopDatabaseJobs(agent::kStoppingReason);
  // After the stop the login count is unchanged, so no queued job opened a session. One attention
  // per running job shows that each held statement was cancelled.
  EXPECT_EQ(recorded("login"), static_cast<long>(kDatabaseJobThreads));
  EXPECT_EQ(recorded("attention"), static_cast<long>(kDatabaseJobThreads));
  EXPECT_EQ(agent::OpenLocalConnections(), 0u);
  EXPECT_EQ(DatabaseJobThreads(), 0u);
}

// A stop while jobs wait on the held query: their statements are cancelled
// at the server, the action still in its answer window gets the page at
// once, every placeholder's result is there for its button (the running
// ones say why they ended, the queued one that the database was not asked),
// and the job threads are gone. Later requests are answered at once until
// the jobs are started again; then a short console limit ends the statement
// and the page says the database did not answer in time.
TEST_F(StalledDatabase, AStopAnswersEveryCallerAndCancelsTheStatements) {
  // Three parties, window 0: each click gives a placeholder with a ticket. Each of the first
  // kDatabaseJobThreads clicks waits until its query is held.
  storeParties(3);
  SetDatabaseAnswerWindow(std::chrono::milliseconds(0));
  std::vector<std::string> tickets;
  for (int i = 1; i <= 3; ++i) {
    const std::string html = call(Companies, party(i));
    tickets.push_back(ticketOf(html));
    ASSERT_FALSE(tickets.back().empty()) << html;
    if (i <= static_cast<int>(kDatabaseJobThreads)) {
      ASSERT_TRUE(server->WaitForHeldQuery(kBound));
    }
  }
  // With a one-minute window, a new click for p1 joins its running job and waits.
  // WaitDatabaseJobCallers returns once one caller waits, so the stop below finds it waiting.
  SetDatabaseAnswerWindow(std::chrono::minutes(1));
  auto waiting = std::async(std::launch::async, [&] { return call(Companies, party(1)); });
  ASSERT_TRUE(WaitDatabaseJobCallers(1, kBound));

  const auto start = std::chrono::steady_clock::now();
  StopDatabaseJobs(agent::kStoppingReason);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::cout << "the stop took " << took.count() << " ms\n";
  RecordProperty("stop_ms", static_cast<int>(took.count()));

  // The waiting caller must be answered, with the cancellation message, within kBound.
  ASSERT_EQ(waiting.wait_for(kBound), std::future_status::ready);
  EXPECT_THAT(waiting.get(), HasSubstr("the statement was cancelled because the agent is stopping"));
  // Each ticket is checked through the check action, as the placeholder's button posts it.
  const auto check = [&](const std::string& ticket) { return call(actions::DatabaseJobCheck().fn, items({{"Ticket", ticket}})); };
  EXPECT_THAT(check(tickets[0]), HasSubstr("the statement was cancelled because the agent is stopping"));
  EXPECT_THAT(check(tickets[1]), HasSubstr("the statement was cancelled because the agent is stopping"));
  // The third job was still queued, so its result says the database was not asked. An unknown
  // ticket has no kept result.
  EXPECT_THAT(check(tickets[2]), HasSubstr(kJobNotRunStopping));
  EXPECT_THAT(check("unknown"), HasSubstr("This result is no longer kept"));
  EXPECT_EQ(recorded("attention"), static_cast<long>(kDatabaseJobThreads));
  EXPECT_EQ(agent::OpenLocalConnections(), 0u);
  EXPECT_EQ(DatabaseJobThreads(), 0u);

  // While jobs are stopped, a click is answered at once and makes no new login.
  EXPECT_THAT(call(Companies, party(1)), HasSubstr(kJobNotRunStopping));
  EXPECT_EQ(recorded("login"), static_cast<long>(kDatabaseJobThreads));

  StartDatabaseJobs();
  // After restarting with a 200 ms limit, the held statement is cancelled at that limit. The
  // message prints it as 0.2 seconds with the apostrophe escaped, and one more attention reaches
  // the server.
  agent::SetConsoleSqlTimeLimit(std::chrono::milliseconds(200));
  const std::string late = call(Companies, party(1));
  EXPECT_THAT(late, HasSubstr("The database did not answer in time."));
  EXPECT_THAT(late, HasSubstr("the statement was cancelled at the agent&#39;s time limit of 0.2 seconds"));
  EXPECT_EQ(recorded("attention"), static_cast<long>(kDatabaseJobThreads) + 1);
}

TEST_F(ConsoleScreens, TestShowsTheFourLinesAndStoresNothing) {
  // A server with no result sets, since the test action only needs its login.
  auto server = testing::StartSqlServer(nlohmann::json::array());
  TInstance db = testing::InstanceFor(*server);
  db.PartyID = "p1";
  store({db});
  const std::string before = ReadFile(work / "data");
  // Empty password inputs: the stored password is used, so the login works.
  const std::string html = call(InstanceSave, items({{"PartyID", "p1"}, {"Type", "pohoda_sk"},
                                                     {"MssqlHost", "127.0.0.1"},
                                                     {"MssqlPort", std::to_string(server->port())},
                                                     {"MssqlUser", testing::kSqlUser}, {"MssqlPrefix", "X1"},
                                                     {"PohodaDocs", "/no/such/dir"}, {"Action", "test"}}));
  // The test action runs four checks and answers with their lines and icons above the edit form.
  // The connection is OK, the executable is skipped as not configured, the named documents
  // directory fails, and the login check is skipped.
  for (const char* text : {"Test Results", "OK - MSSQL connection", "SKIP - POHODA executable not configured",
                           "FAIL - POHODA documents directory not found: /no/such/dir",
                           "SKIP - POHODA login test (requires manual verification)", "check_circle", "remove_circle",
                           "cancel", "Edit Instance"}) {
    EXPECT_THAT(html, HasSubstr(text)) << text;
  }
  // The login password does not appear in the page, and the storage file is byte-identical
  // afterwards.
  EXPECT_THAT(html, Not(HasSubstr(testing::kSqlPassword)));
  EXPECT_EQ(ReadFile(work / "data"), before);
}

// An empty password input stands for the stored password only towards the
// host, port and user it was stored with; a test of any other server asks
// for the password and does not connect.
TEST_F(ConsoleScreens, TestSendsTheStoredPasswordOnlyToItsOwnServer) {
  // A second server that accepts the same login, so a login sent to it would succeed and be logged
  // there.
  auto own = testing::StartSqlServer(nlohmann::json::array());
  auto other = testing::StartSqlServer(nlohmann::json::array());  // takes the same login
  TInstance db = testing::InstanceFor(*own);
  db.PartyID = "p1";
  store({db});
  const std::string before = ReadFile(work / "data");
  const std::string ownPort = std::to_string(own->port());
  const std::string otherPort = std::to_string(other->port());
  const std::string required =
      "FAIL - MSSQL connection: password required (the stored password is used only with the host, port and user "
      "it was saved with)";
  struct Case {
    const char* name;
    std::string host, port, user, password;
    std::string wantLine;
    const testing::TdsTestServer* server;  // where a login may arrive
    bool wantLogin;
  };
  const Case cases[] = {
      {"same server", "127.0.0.1", ownPort, testing::kSqlUser, "", "OK - MSSQL connection", own.get(), true},
      {"other port", "127.0.0.1", otherPort, testing::kSqlUser, "", required, other.get(), false},
      {"other host", "localhost", ownPort, testing::kSqlUser, "", required, own.get(), false},
      {"other user", "127.0.0.1", ownPort, "sa", "", required, own.get(), false},
      {"other port, password typed", "127.0.0.1", otherPort, testing::kSqlUser, testing::kSqlPassword,
       "OK - MSSQL connection", other.get(), true},
  };
  for (const Case& c : cases) {
    // Both logs are cleared per case, so only this case's requests count.
    own->clearLog();
    other->clearLog();
    const std::string html = call(InstanceSave, items({{"PartyID", "p1"}, {"Type", "pohoda_sk"}, {"MssqlHost", c.host},
                                                       {"MssqlPort", c.port}, {"MssqlUser", c.user},
                                                       {"MssqlPwd", c.password}, {"MssqlPrefix", "X1"},
                                                       {"Action", "test"}}));
    EXPECT_THAT(html, HasSubstr(ui::HtmlEscape(c.wantLine))) << c.name;
    // The other three checks still run.
    for (const char* text : {"SKIP - POHODA executable not configured", "SKIP - POHODA documents not configured",
                             "SKIP - POHODA login test (requires manual verification)"}) {
      EXPECT_THAT(html, HasSubstr(text)) << c.name;
    }
    bool login = false;
    // A login on any server other than c.server fails the case; login records whether the expected
    // one arrived.
    for (const auto& server : {own.get(), other.get()}) {
      for (const auto& request : server->requests()) {
        if (!request.contains("login")) continue;
        EXPECT_EQ(server, c.server) << c.name << ": a login reached the wrong server";
        login = login || server == c.server;
      }
    }
    EXPECT_EQ(login, c.wantLogin) << c.name;
  }
  // No case, whether saved or refused, changed the storage file.
  EXPECT_EQ(ReadFile(work / "data"), before);
}

// Every themed variable is defined for the light and the dark theme, the
// glows once for both, and every theme class has its rule.
TEST(ConsoleTheme, EveryVariableAndClassIsDefined) {
  // definitions counts "name:", so uses such as var(--bg-base) are not counted. The colon also
  // keeps "--accent-primary" from matching "--accent-primary-hover:".
  const std::string css = ThemeStyle();
  const auto definitions = [&](const std::string& name) {
    std::size_t n = 0;
    for (auto at = css.find(name + ":"); at != std::string::npos; at = css.find(name + ":", at + 1)) ++n;
    return n;
  };
  for (const char* name : {"--bg-base", "--bg-surface", "--bg-elevated", "--bg-card", "--bg-input", "--bg-hover",
                           "--border-subtle", "--border-default", "--border-strong", "--text-primary",
                           "--text-secondary", "--text-muted", "--text-faint", "--accent-primary",
                           "--accent-primary-hover", "--accent-on-primary", "--scrollbar-track", "--scrollbar-thumb",
                           "--scrollbar-thumb-hover"}) {
    // Two definitions each, one for the light theme and one for the dark.
    EXPECT_EQ(definitions(name), 2u) << name;
  }
  // Each glow is defined once, shared by both themes.
  for (const char* name : {"--amber-glow", "--green-glow", "--red-glow"}) EXPECT_EQ(definitions(name), 1u) << name;
  // Each rule must appear with its opening, so a selector named only inside another rule does not
  // count.
  for (const char* rule :
       {".theme-bg-base {", ".theme-bg-surface {", ".theme-bg-elevated {", ".theme-bg-card {", ".theme-bg-input {",
        ".theme-bg-hover:hover {", ".theme-border-subtle {", ".theme-border-default {", ".theme-border-strong {",
        ".theme-text-primary {", ".theme-text-secondary {", ".theme-text-muted {", ".theme-text-faint {",
        "@keyframes ledPulse", ".led-pulse {", ".card-hover:hover {", ".dark .card-hover:hover {", ".btn-glow:hover {",
        ".grid-bg {", ".scrollbar-custom::-webkit-scrollbar-thumb:hover {", ".border-glow-amber {",
        ".border-glow-green {", ".border-glow-red {", ":root input:focus", ":root input:disabled",
        ".grid-flow-col > div.bg-gray-600 {", ".grid-flow-col > div.bg-white:hover {",
        "@custom-variant dark (&:where(.dark, .dark *));"}) {
    EXPECT_THAT(css, HasSubstr(rule)) << rule;
  }
}

}  // namespace
}  // namespace varlo::console
