// The console server while databases do not answer: its actions answer at
// once with a placeholder, every other page and the live channel keep being
// served, each result is pushed to the page's live channel when its job
// ends, and a stop cancels what still waits. In a private network namespace,
// where the console's fixed port meets nothing else.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <iostream>
#include <thread>

#include <nlohmann/json.hpp>

#include "agent/sql/local_sql_connection.hpp"
#include "config/deployment.hpp"
#include "config/log.hpp"
#include "config/storage.hpp"
#include "console/console.hpp"
#include "console/database_jobs.hpp"
#include "console/diagnostics_screen.hpp"
#include "fixtures/update_server/silent_listener.hpp"
#include "sql_server_fixture.hpp"
#include "support/pohoda_statements.hpp"
#include "support/private_network.hpp"
#include "support/temp_dir.hpp"
#include "test_client.hpp"
#include "ui/action/registry.hpp"

namespace varlo::console {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

constexpr std::uint16_t kConsolePort = 8642;
constexpr std::chrono::seconds kBound{20};  // guards against a hang only
const std::string kOrigin = "http://127.0.0.1:8642";

// The first element of a tree (depth first) whose class names `cls`.
const json* findByClass(const json& node, const std::string& cls) {
  if (!node.is_object()) return nullptr;
  if (node.contains("a") && node["a"].contains("class") &&
      (" " + node["a"]["class"].get<std::string>() + " ").find(" " + cls + " ") != std::string::npos) {
    return &node;
  }
  if (node.contains("c")) {
    for (const json& child : node["c"]) {
      if (const json* found = findByClass(child, cls)) return found;
    }
  }
  return nullptr;
}

// A live channel of one session that keeps every patch it receives.
class Page {
 public:
  explicit Page(const std::string& sid) { connected_ = client_.Connect(kConsolePort, kOrigin, "mavo__sid=" + sid) == 101; }
  bool connected() const { return connected_; }

  // Calls an action; the response's element tree (null when none came).
  json Call(const std::string& name, const std::vector<std::pair<std::string, std::string>>& values) {
    json vals = json::array();
    for (const auto& [n, v] : values) vals.push_back({{"name", n}, {"value", v}, {"type", "string"}});
    const std::string rid = "r" + std::to_string(++calls_);
    json call = {{"type", "call"}, {"rid", rid}, {"act", "post"}, {"path", ui::ActionPath(name)},
                 {"swap", "inline"}, {"tgt", "x"}, {"vals", vals}};
    if (!client_.Send(call.dump())) return nullptr;
    const json reply = Next([&](const json& m) { return m["type"] == "response" && m["rid"] == rid; });
    return reply.is_object() ? reply["el"] : json();
  }
  // A ping answered with a pong.
  bool Pong() {
    if (!client_.Send(R"({"type":"ping","t":1})")) return false;
    return Next([](const json& m) { return m["type"] == "pong"; }).is_object();
  }
  // The element pushed to replace the placeholder `id`, with the pushed
  // notifications' texts (null when the channel ended first).
  json PushedFor(const std::string& id, std::vector<std::string>* notes = nullptr) {
    const auto matches = [&](const json& m) {
      return m["type"] == "patch" && m["ops"].is_array() && !m["ops"].empty() && m["ops"][0]["tgt"] == id;
    };
    json patch;
    for (auto it = patches_.begin(); it != patches_.end(); ++it) {
      if (matches(*it)) {
        patch = *it;
        patches_.erase(it);
        break;
      }
    }
    if (patch.is_null()) patch = Next(matches);
    if (!patch.is_object()) return nullptr;
    EXPECT_EQ(patch["ops"][0]["op"], "outline");
    for (std::size_t i = 1; notes && i < patch["ops"].size(); ++i) notes->push_back(patch["ops"][i].value("msg", ""));
    return patch["ops"][0]["el"];
  }

 private:
  // Reads until a message matches; patches read on the way are kept.
  json Next(const std::function<bool(const json&)>& wanted) {
    for (;;) {
      const auto text = client_.Read(kBound);
      if (!text) return nullptr;
      json message = json::parse(*text, nullptr, false);
      if (!message.is_object()) continue;
      if (wanted(message)) return message;
      if (message["type"] == "patch") patches_.push_back(std::move(message));
    }
  }

  ui::test::WsClient client_;
  bool connected_ = false;
  int calls_ = 0;
  std::vector<json> patches_;
};

class ConsoleOnAStalledDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto why = testing::EnterPrivateNetwork(); !why.empty()) GTEST_SKIP() << why;
    config::SetDeployment(config::Deployment{});
    ASSERT_TRUE(config::InitStorage(work.path(), *crypto::CreateCipher("jobs-test-pp1", std::vector<std::uint8_t>(14, 9))));
    config::SetLogsFile(work / "logs");
    ::setenv("SERVICE_MANAGER_DIR", registry.path().c_str(), 1);
    ::setenv("service_name", "varlo-console-jobs-test", 1);
    // Every action shows its placeholder; what a job waits on is ended by
    // the test (a stop) unless set shorter below.
    SetDatabaseAnswerWindow(std::chrono::milliseconds(0));
    agent::SetConsoleSqlTimeLimit(std::chrono::minutes(1));
    SetDiagnosticsCheckTimeout(std::chrono::minutes(1));
    SetTestLoginTimeout(2);
  }
  void TearDown() override {
    SetDatabaseAnswerWindow(kDefaultAnswerWindow);
    agent::SetConsoleSqlTimeLimit(agent::kConsoleSqlTimeLimit);
    SetDiagnosticsCheckTimeout(std::chrono::milliseconds(0));
    SetTestLoginTimeout(agent::kLoginTimeoutSeconds);
    ::unsetenv("SERVICE_MANAGER_DIR");
    ::unsetenv("service_name");
  }

  testing::TempDir work, registry;
};

// The placeholder of a response: its id, after checking what it says.
std::string placeholderOf(const json& el, const std::string& says) {
  const json* waiting = findByClass(el, "database-waiting");
  EXPECT_NE(waiting, nullptr) << el.dump();
  if (waiting == nullptr) return "";
  EXPECT_THAT(waiting->dump(), HasSubstr(says));
  EXPECT_THAT(waiting->dump(), HasSubstr("Check again"));
  return (*waiting)["a"]["id"].get<std::string>();
}

TEST_F(ConsoleOnAStalledDatabase, KeepsServingAndPushesEachResult) {
  auto sql = testing::StartSqlServer({{{"sql", testing::kPohodaCompaniesSent}, {"hold", true}}});
  const auto attentions = [&] {
    const auto requests = sql->requests();
    return std::count_if(requests.begin(), requests.end(), [](const json& r) { return r.contains("attention"); });
  };
  std::vector<config::TInstance> instances;
  for (const char* party : {"held-a", "held-b"}) {
    config::TInstance db = testing::InstanceFor(*sql);
    db.PartyID = party;
    instances.push_back(db);
  }
  ASSERT_TRUE(config::ChangeStorage([&](config::StorageData& s) -> varlo::Status {
    s.Instances = instances;
    return Ok();
  }));
  testing::SilentListener silent;  // a database server that never says a word

  std::thread server([] { StartUIAndAPIServer(); });
  int status = 0;
  for (int attempt = 0; attempt < 500 && status != 200; ++attempt) {
    status = ui::test::Fetch(kConsolePort, "GET", "/").status;
    if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(status, 200);
  for (const auto* handler : {&actions::Companies(), &actions::InstanceSave(), &actions::Diagnostics(), &actions::Home()}) {
    (void)ui::Callable(nullptr, *handler);
  }
  Page page("jobs-1");
  ASSERT_TRUE(page.connected());
  // Everything else is served: a page, an action, the live channel.
  const auto servesTheRest = [&] {
    const auto shell = ui::test::Fetch(kConsolePort, "GET", "/", {{"Cookie", "mavo__sid=jobs-1"}});
    EXPECT_EQ(shell.status, 200);
    EXPECT_THAT(shell.body, HasSubstr("Service Controller"));
    EXPECT_THAT(page.Call("console/agent.Home", {}).dump(), HasSubstr("Service Health"));
    EXPECT_TRUE(page.Pong());
  };

  // The companies of A wait on the held query (for a minute).
  const std::string idA =
      placeholderOf(page.Call("console/agent.Companies", {{"PartyID", "held-a"}, {"Type", "pohoda_sk"}}),
                    "Reading the companies from the database of held-a");
  ASSERT_TRUE(sql->WaitForHeldQuery(kBound));
  servesTheRest();

  // Those of B end by a short limit: the result replaces the placeholder.
  agent::SetConsoleSqlTimeLimit(std::chrono::milliseconds(500));
  const std::string idB =
      placeholderOf(page.Call("console/agent.Companies", {{"PartyID", "held-b"}, {"Type", "pohoda_sk"}}),
                    "Reading the companies from the database of held-b");
  ASSERT_TRUE(sql->WaitForHeldQuery(kBound));
  servesTheRest();
  const json pushedB = page.PushedFor(idB);
  EXPECT_THAT(pushedB.dump(), HasSubstr("Error Loading Companies"));
  EXPECT_THAT(pushedB.dump(), HasSubstr("The database did not answer in time."));
  EXPECT_THAT(pushedB.dump(), HasSubstr("time limit of 0.5 seconds"));
  agent::SetConsoleSqlTimeLimit(std::chrono::minutes(1));

  // The editor's test against a server that never answers the login: the
  // form at once, the results when the login gives up.
  const json editor = page.Call("console/agent.InstanceSave",
                                {{"Type", "pohoda_sk"}, {"MssqlHost", "127.0.0.1"},
                                 {"MssqlPort", std::to_string(silent.port())}, {"MssqlUser", "sa"},
                                 {"MssqlPwd", "typed"}, {"MssqlPrefix", "X1"}, {"Action", "test"}});
  EXPECT_THAT(editor.dump(), HasSubstr("New Instance"));
  const std::string idT = placeholderOf(editor, "Testing the connection to the database");
  servesTheRest();
  const json pushedT = page.PushedFor(idT);
  EXPECT_THAT(pushedT.dump(), HasSubstr("Test Results"));
  EXPECT_THAT(pushedT.dump(), HasSubstr("FAIL - MSSQL connection: "));
  // The result names the server it tested.
  EXPECT_THAT(pushedT.dump(), HasSubstr("127.0.0.1:" + std::to_string(silent.port()) + ", user sa, databases X1"));

  // A diagnostics run: the check of each instance waits on the held query.
  const std::string idD = placeholderOf(page.Call("console/agent.Diagnostics", {}), "Running the checks");
  ASSERT_TRUE(sql->WaitForHeldQuery(kBound));
  ASSERT_TRUE(sql->WaitForHeldQuery(kBound));
  servesTheRest();
  // Two support bundles asked for meanwhile: one is made one at a time and
  // waits for the run; the other is answered at once that one is being made.
  std::promise<ui::test::HttpReply> firstBundle;
  std::atomic<bool> answered{false};
  std::vector<std::thread> bundles;
  for (int n = 0; n < 2; ++n) {
    bundles.emplace_back([&] {
      auto reply = ui::test::Fetch(kConsolePort, "GET", kSupportBundlePath, {{"Cookie", "mavo__sid=jobs-1"}});
      if (!answered.exchange(true)) firstBundle.set_value(std::move(reply));
    });
  }
  auto prompt = firstBundle.get_future();
  ASSERT_EQ(prompt.wait_for(kBound), std::future_status::ready) << "both bundles wait for the held checks";
  const auto busy = prompt.get();
  EXPECT_EQ(busy.status, 503);
  EXPECT_THAT(busy.body, HasSubstr("A support bundle is being made; try again in a moment."));
  servesTheRest();

  // A's statement and the checks' were held all along: only B's was
  // cancelled, by its limit.
  EXPECT_EQ(attentions(), 1);
  EXPECT_EQ(agent::OpenLocalConnections(), 3u);

  // The stop cancels the three and ends the jobs.
  const auto start = std::chrono::steady_clock::now();
  StopUIAndAPIServer();
  server.join();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  for (auto& t : bundles) t.join();
  std::cout << "the console stopped in " << took.count() << " ms with three statements held\n";
  RecordProperty("stop_ms", static_cast<int>(took.count()));
  EXPECT_EQ(attentions(), 4);
  EXPECT_EQ(agent::OpenLocalConnections(), 0u);
  EXPECT_EQ(DatabaseJobThreads(), 0u);
  EXPECT_FALSE(idA.empty());
  EXPECT_FALSE(idD.empty());
}

// A stop while a job's statement waits on a database that swallows the
// cancel (it never answers again): the console stops within three seconds
// (a second more for a loaded machine), the placeholder gets the stop's
// result, and the thread left in the driver is named in the log.
TEST_F(ConsoleOnAStalledDatabase, AStopEndsInItsBoundWhenTheDatabaseSwallowsTheCancel) {
  auto sql = testing::StartSqlServer({{{"sql", testing::kPohodaCompaniesSent}, {"hold", "swallow"}}});
  config::TInstance db = testing::InstanceFor(*sql);
  db.PartyID = "frozen";
  ASSERT_TRUE(config::ChangeStorage([&](config::StorageData& s) -> varlo::Status {
    s.Instances = {db};
    return Ok();
  }));
  std::thread server([] { StartUIAndAPIServer(); });
  int status = 0;
  for (int attempt = 0; attempt < 500 && status != 200; ++attempt) {
    status = ui::test::Fetch(kConsolePort, "GET", "/").status;
    if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(status, 200);
  (void)ui::Callable(nullptr, actions::Companies());
  Page page("jobs-2");
  ASSERT_TRUE(page.connected());
  const std::string id =
      placeholderOf(page.Call("console/agent.Companies", {{"PartyID", "frozen"}, {"Type", "pohoda_sk"}}),
                    "Reading the companies from the database of frozen");
  ASSERT_TRUE(sql->WaitForHeldQuery(kBound));

  const auto start = std::chrono::steady_clock::now();
  StopUIAndAPIServer();
  server.join();
  const auto took = std::chrono::steady_clock::now() - start;
  std::cout << "the console stopped in " << std::chrono::duration<double>(took).count()
            << " s with a swallowed cancel\n";
  EXPECT_LE(took, std::chrono::seconds(4));
  EXPECT_EQ(DatabaseJobThreads(), 0u);
  EXPECT_EQ(agent::OpenLocalConnections(), 0u);
  EXPECT_THAT(config::ServiceLogs(50), HasSubstr("left behind, still in the driver: a query on X1_sys"));
}

// The editor's test job is keyed by the session and every setting tested:
// a second test with any other setting is a job of its own, the same test
// asked again joins the first.
TEST(EditorTestJob, TheKeyHoldsEverySettingTested) {
  config::TInstance base;
  base.MssqlHost = "db1";
  base.MssqlPort = 1433;
  base.MssqlUser = "sa";
  base.MssqlPwd = "one";
  base.MssqlPrefix = "X1";
  base.PohodaExe = "C:/Pohoda/Pohoda.exe";
  base.PohodaDocs = "C:/Docs";
  const std::string key = testJobKey("s1", base);
  EXPECT_EQ(testJobKey("s1", base), key);
  const struct {
    const char* changed;
    std::function<void(config::TInstance&)> change;
    std::string session = "s1";
  } cases[] = {
      {"host", [](config::TInstance& r) { r.MssqlHost = "db2"; }},
      {"port", [](config::TInstance& r) { r.MssqlPort = 1434; }},
      {"user", [](config::TInstance& r) { r.MssqlUser = "agent"; }},
      {"password", [](config::TInstance& r) { r.MssqlPwd = "two"; }},
      {"database", [](config::TInstance& r) { r.MssqlPrefix = "X2"; }},
      {"program", [](config::TInstance& r) { r.PohodaExe = "D:/Pohoda.exe"; }},
      {"documents", [](config::TInstance& r) { r.PohodaDocs = "D:/Docs"; }},
      // Fields that run into each other do not make the same key.
      {"host and user", [](config::TInstance& r) { r.MssqlHost = "db1\n2:sa"; r.MssqlUser = ""; }},
      {"session", [](config::TInstance&) {}, "s2"},
  };
  for (const auto& c : cases) {
    config::TInstance other = base;
    c.change(other);
    EXPECT_NE(testJobKey(c.session, other), key) << c.changed;
  }
}

}  // namespace
}  // namespace varlo::console
