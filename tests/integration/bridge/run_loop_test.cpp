// The run loop with real peers: which instances it starts, what it logs, and
// its shutdown.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <iostream>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "agent/instance_start.hpp"
#include "agent/instance_status.hpp"
#include "agent/registry.hpp"
#include "agent/run.hpp"
#include "agent/sql/local_sql_connection.hpp"
#include "agent_log.hpp"
#include "bridge_fixture.hpp"
#include "platform/environment.hpp"
#include "support/tcp_relay.hpp"

namespace varlo::agent {
namespace {

using ::testing::HasSubstr;
using testing::BridgeFixture;
using testing::LogLines;
using testing::WaitForLogLine;
using testing::NatsClient;
using testing::ReadFile;

// A loopback port with nothing listening on it.
int closedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// A query the TDS test server holds until the client cancels it.
constexpr const char* kHeldQuery = "SELECT held";
// One whose cancel the server swallows: it never answers again.
constexpr const char* kSwallowedQuery = "SELECT swallowed";

class RunLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge = std::make_unique<BridgeFixture>(nlohmann::json::array(
        {{{"sql", kHeldQuery}, {"hold", true}}, {{"sql", kSwallowedQuery}, {"hold", "swallow"}}}));
    platform::SetEnvironment("server_nats", bridge->server->url());
    // An update server that refuses at once: each check fails and is logged.
    platform::SetEnvironment("server_http", "https://127.0.0.1:" + std::to_string(closedPort()));
  }

  void store(std::vector<config::TInstance> instances) {
    ASSERT_TRUE(config::ChangeStorage([&](config::StorageData& s) {
      s.Instances = instances;
      return Ok();
    }));
  }

  // Starts the loop and waits until it waits for the stop signal.
  void runInBackground() {
    loop = std::thread([&] { outcome = agent::Run(stop); });
    ASSERT_TRUE(WaitForLogLine("Agent running. Waiting for stop signal..."));
  }
  void TearDown() override {
    stop.Raise();
    if (loop.joinable()) loop.join();
    SetConsole({});
  }

  // Runs the loop until it waits, lets `check` look, then stops it.
  void runUntilWaiting(const std::function<void()>& check) {
    StopSignal stop;
    std::thread loop([&] { outcome = agent::Run(stop); });
    ASSERT_TRUE(WaitForLogLine("Agent running. Waiting for stop signal..."));
    check();
    stop.Raise();
    stop.Raise();  // a second raise is harmless
    loop.join();
  }

  std::unique_ptr<BridgeFixture> bridge;
  RunOutcome outcome = RunOutcome::RestartRequested;
  StopSignal stop;
  std::thread loop;
};

TEST_F(RunLoopTest, NoInstances) {
  runUntilWaiting([] {});
  EXPECT_EQ(outcome, RunOutcome::Stopped);
  const std::vector<std::string> expected = {"Starting VARLO Agent...",
                                             "Time limit of the central server's SQL statements: 600 s",
                                             "Agent running. Waiting for stop signal...", "Shutting down...",
                                             "Shutdown complete"};
  auto lines = LogLines();
  // The update checker's own lines may come in between.
  lines.erase(std::remove_if(lines.begin(), lines.end(),
                             [&](const std::string& l) {
                               return std::find(expected.begin(), expected.end(), l) == expected.end();
                             }),
              lines.end());
  EXPECT_EQ(lines, expected);
  EXPECT_TRUE(registeredEndpoints().empty());
}

// The console handed to the run loop serves from its start until its
// shutdown, and has returned by the time the loop returns.
TEST_F(RunLoopTest, ServesTheHandedConsoleWhileItRuns) {
  struct {
    std::mutex mu;
    std::condition_variable cv;
    bool serving = false;
    bool stopAsked = false;
    bool returned = false;
  } console;
  SetConsole({[&] {
                std::unique_lock lock(console.mu);
                console.serving = true;
                console.cv.notify_all();
                console.cv.wait(lock, [&] { return console.stopAsked; });
                console.returned = true;
              },
              [&] {
                std::lock_guard lock(console.mu);
                console.stopAsked = true;
                console.cv.notify_all();
              }});
  runUntilWaiting([&] {
    std::unique_lock lock(console.mu);
    EXPECT_TRUE(console.cv.wait_for(lock, std::chrono::seconds(10), [&] { return console.serving; }));
    EXPECT_FALSE(console.stopAsked) << "stopped while the loop still runs";
  });
  std::lock_guard lock(console.mu);
  EXPECT_TRUE(console.stopAsked);
  EXPECT_TRUE(console.returned) << "the loop returned before its console";
  EXPECT_THAT(LogLines(), ::testing::Contains("UI server started on http://localhost:8642"));
}

TEST_F(RunLoopTest, StartsOnlyRunningInstancesThatConnect) {
  auto reachable = testing::InstanceFor(*bridge->sql);
  reachable.PartyID = "second";
  auto unreachable = reachable;
  unreachable.PartyID = "first";
  unreachable.MssqlPort = closedPort();
  auto stopped = reachable;
  stopped.PartyID = "off";
  stopped.Status = "stopped";
  auto third = reachable;
  third.PartyID = "third";
  third.Type = "pamica";
  store({stopped, unreachable, reachable, third});

  NatsClient central(bridge->server->url(), bridge->certs.dir());
  auto& online = central.Watch("endpoint.online");
  auto& offline = central.Watch("endpoint.offline");
  auto& updates = central.Watch("events.update");
  runUntilWaiting([&] {
    // The instances start at the same time: in either order.
    std::vector<std::optional<std::string>> started{online.Next(), online.Next()};
    std::sort(started.begin(), started.end());
    EXPECT_EQ(started, (std::vector<std::optional<std::string>>{
                           R"({"name":"second","type":"pohoda_sk","version":"1.000"})",
                           R"({"name":"third","type":"pamica","version":"1.000"})"}));
    EXPECT_TRUE(updates.Next());
    EXPECT_TRUE(updates.Next());
    // One discover: one reply from every running instance, each announcing
    // itself and publishing its update data again.
    const auto replies = central.RequestAll("endpoint.discover", "[]", 3, std::chrono::seconds(3));
    EXPECT_EQ(replies, std::vector<std::string>(2, R"({"status":"ok","result":null})"));
    std::vector<std::string> names;
    for (int i = 0; i < 2; ++i) {
      auto announced = online.Next();
      ASSERT_TRUE(announced);
      names.push_back(nlohmann::json::parse(*announced)["name"]);
      auto update = updates.Next();
      ASSERT_TRUE(update);
      EXPECT_THAT(*update, HasSubstr(R"("users":null,"companies":null)")) << "no accounting tables in the data set";
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"second", "third"}));
    EXPECT_TRUE(getEndpoint(bridge->hashOf("second")));
    EXPECT_TRUE(getEndpoint(bridge->hashOf("third")));
    EXPECT_FALSE(getEndpoint(bridge->hashOf("first")));
    EXPECT_FALSE(getEndpoint(bridge->hashOf("off")));
    EXPECT_EQ(central.Request("rpc." + bridge->hashOf("second") + ".ping", ""), R"({"status":"ok","result":"pong"})");
  });
  std::vector<std::optional<std::string>> notices{offline.Next(), offline.Next()};
  std::sort(notices.begin(), notices.end());
  EXPECT_EQ(notices, (std::vector<std::optional<std::string>>{
                         R"({"name":"second","type":"pohoda_sk","version":"1.000"})",
                         R"({"name":"third","type":"pamica","version":"1.000"})"}));
  ASSERT_EQ(registeredEndpoints().size(), 2u);

  const auto logs = ReadFile(config::LogsFile());
  EXPECT_THAT(logs, HasSubstr(": Starting instance: first\n"));
  EXPECT_THAT(logs, HasSubstr(": Failed to create SQL connection for first : failed to ping database: "));
  EXPECT_THAT(logs, HasSubstr(": Instance started successfully: second\n"));
  EXPECT_THAT(logs, ::testing::Not(HasSubstr("off")));
  // The unreachable one was being tried again when the agent stopped.
  EXPECT_THAT(logs, HasSubstr(": Instance first will be started again in 5 s\n"));
}

// A query still running when the agent stops is cancelled: the call answers
// with the reason before the endpoint goes offline, the database sees the
// cancel (the test server holds the query until then, far longer than the
// test waits), and the loop returns without waiting for the call.
TEST_F(RunLoopTest, AQueryStillRunningAtTheStopIsCancelledAndAnswered) {
  auto instance = testing::InstanceFor(*bridge->sql);
  instance.PartyID = "busy";
  store({instance});
  NatsClient central(bridge->server->url(), bridge->certs.dir());
  auto& online = central.Watch("endpoint.online");
  runInBackground();
  ASSERT_TRUE(online.Next());

  std::promise<std::optional<std::string>> answered;
  auto reply = answered.get_future();
  std::jthread caller([&] {
    answered.set_value(central.Request("rpc.busy.sql.many", nlohmann::json::array({kHeldQuery}).dump(),
                                       std::chrono::seconds(15)));
  });
  ASSERT_TRUE(bridge->sql->WaitForHeldQuery(std::chrono::seconds(15)));
  bridge->sql->clearLog();
  stop.Raise();
  EXPECT_EQ(reply.get(), R"({"status":"error","result":"query failed: )" + std::string(kStoppingReason) + R"("})");
  loop.join();
  EXPECT_EQ(outcome, RunOutcome::Stopped);
  EXPECT_THAT(bridge->sql->requests(), ::testing::Contains(nlohmann::json{{"attention", true}}));
  EXPECT_THAT(LogLines(), ::testing::Contains("Shutdown complete"));
  EXPECT_THAT(LogLines(), ::testing::Not(::testing::Contains(HasSubstr("calls still running"))));
}

// A stop while an RPC call and two of the console's own statements (as the
// companies page and a diagnostics check run them) wait on a database that
// answers nothing: every statement is cancelled at the server, every caller
// gets its answer, and the loop logs "Shutdown complete". The seconds the
// stop took are printed (a figure, not a bound).
TEST_F(RunLoopTest, AStopWithTheCentralServersAndTheConsolesStatementsWaitingAnswersEveryone) {
  auto instance = testing::InstanceFor(*bridge->sql);
  instance.PartyID = "busy";
  store({instance});
  NatsClient central(bridge->server->url(), bridge->certs.dir());
  auto& online = central.Watch("endpoint.online");
  runInBackground();
  ASSERT_TRUE(online.Next());
  constexpr std::chrono::seconds kBound{15};  // guards against a hang only

  auto reply = std::async(std::launch::async, [&] {
    return central.Request("rpc.busy.sql.one", nlohmann::json::array({kHeldQuery}).dump(), kBound);
  });
  ASSERT_TRUE(bridge->sql->WaitForHeldQuery(kBound));
  std::vector<std::future<std::string>> console;
  for (int i = 0; i < 2; ++i) {
    console.push_back(std::async(std::launch::async, [&] {
      auto sql = CreateLocalSqlConnection(instance);
      if (!sql) return sql.error().message;
      auto row = (**sql)->One(kHeldQuery);
      return row ? std::string("no error") : row.error().message;
    }));
    ASSERT_TRUE(bridge->sql->WaitForHeldQuery(kBound));
  }
  bridge->sql->clearLog();
  const auto stopAt = std::chrono::steady_clock::now();
  stop.Raise();
  EXPECT_EQ(reply.get(), R"({"status":"error","result":"query failed: )" + std::string(kStoppingReason) + R"("})");
  for (auto& page : console) {
    ASSERT_EQ(page.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(page.get(), std::string("query failed: ") + kStoppingReason);
  }
  loop.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopAt).count();
  std::cout << "stop with three statements waiting took " << seconds << " s\n";
  RecordProperty("stop_seconds", std::to_string(seconds));
  const auto requests = bridge->sql->requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), nlohmann::json{{"attention", true}}), 3);
  EXPECT_EQ(OpenLocalConnections(), 0u);
  EXPECT_THAT(LogLines(), ::testing::Contains("Shutdown complete"));
  EXPECT_THAT(LogLines(), ::testing::Not(::testing::Contains(HasSubstr("still running"))));
}

// The same stop against a database that swallows the cancel (it never
// answers again): the central server's call and the console's statement
// are answered with the stop's reason, the loop ends within three seconds
// of the stop (a second more for a loaded machine), and the threads left
// in the driver are named in the log.
TEST_F(RunLoopTest, AStopEndsInItsBoundWhenTheDatabaseSwallowsTheCancel) {
  auto instance = testing::InstanceFor(*bridge->sql);
  instance.PartyID = "frozen";
  store({instance});
  NatsClient central(bridge->server->url(), bridge->certs.dir());
  auto& online = central.Watch("endpoint.online");
  runInBackground();
  ASSERT_TRUE(online.Next());
  constexpr std::chrono::seconds kBound{15};  // guards against a hang only

  auto reply = std::async(std::launch::async, [&] {
    return central.Request("rpc.frozen.sql.one", nlohmann::json::array({kSwallowedQuery}).dump(), kBound);
  });
  ASSERT_TRUE(bridge->sql->WaitForHeldQuery(kBound));
  auto page = std::async(std::launch::async, [&] {
    auto sql = CreateLocalSqlConnection(instance);
    if (!sql) return sql.error().message;
    auto row = (**sql)->One(kSwallowedQuery);
    return row ? std::string("no error") : row.error().message;
  });
  ASSERT_TRUE(bridge->sql->WaitForHeldQuery(kBound));
  const auto stopAt = std::chrono::steady_clock::now();
  stop.Raise();
  EXPECT_EQ(reply.get(), R"({"status":"error","result":"query failed: )" + std::string(kStoppingReason) + R"("})");
  ASSERT_EQ(page.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(page.get(), std::string("query failed: ") + kStoppingReason);
  loop.join();
  const auto took = std::chrono::steady_clock::now() - stopAt;
  std::cout << "stop with two swallowed cancels took " << std::chrono::duration<double>(took).count() << " s\n";
  EXPECT_LE(took, std::chrono::seconds(4));
  EXPECT_EQ(outcome, RunOutcome::Stopped);
  EXPECT_THAT(LogLines(), ::testing::Contains("Shutdown complete"));
  const auto lines = LogLines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.find("Database thread sql-") != std::string::npos &&
                                   line.find("left behind, still in the driver: a query on X1_sys") != std::string::npos;
                          }),
            2);
}

TEST(RetryDelay, DoublesFromFiveSecondsUpToFiveMinutes) {
  std::vector<long> delays;
  for (auto d = kFirstRetryDelay; delays.size() < 9; d = nextRetryDelay(d)) delays.push_back(d.count());
  EXPECT_EQ(delays, (std::vector<long>{5, 10, 20, 40, 80, 160, 300, 300, 300}));
}

TEST_F(RunLoopTest, AnInstanceWhoseDatabaseWasDownAtStartComesOnlineWhenItIsUp) {
  auto late = testing::InstanceFor(*bridge->sql);
  late.PartyID = "late-sql";
  late.MssqlPort = closedPort();
  store({late});
  NatsClient central(bridge->server->url(), bridge->certs.dir());
  auto& online = central.Watch("endpoint.online");

  runInBackground();
  EXPECT_TRUE(WaitForLogLine("Failed to create SQL connection for late-sql : failed to ping database: ", true));
  EXPECT_TRUE(WaitForLogLine("Instance late-sql will be started again in 5 s"));
  EXPECT_FALSE(getEndpoint(bridge->hashOf("late-sql")));
  auto status = InstanceStatusOf("late-sql");
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->online);
  EXPECT_EQ(status->databaseReachable, false);
  EXPECT_THAT(status->lastError, ::testing::StartsWith("failed to create SQL connection: failed to ping database: "));

  // The database comes up: the next attempt brings the instance online.
  auto sqlServer = testing::StartSqlServer(nlohmann::json::array(), late.MssqlPort);
  EXPECT_EQ(online.Next(std::chrono::seconds(30)), R"({"name":"late-sql","type":"pohoda_sk","version":"1.000"})");
  EXPECT_TRUE(getEndpoint(bridge->hashOf("late-sql")));
  EXPECT_TRUE(WaitForLogLine("Instance started successfully: late-sql"));
  EXPECT_EQ(central.Request("rpc." + bridge->hashOf("late-sql") + ".ping", ""), R"({"status":"ok","result":"pong"})");
  status = InstanceStatusOf("late-sql");
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->online);
  EXPECT_EQ(status->databaseReachable, true);
  // The failure stays the last one met.
  EXPECT_THAT(status->lastError, ::testing::StartsWith("failed to create SQL connection: "));
}

TEST_F(RunLoopTest, AnInstanceWhoseMessagingServerWasDownAtStartComesOnlineWhenItIsUp) {
  auto late = testing::InstanceFor(*bridge->sql);
  late.PartyID = "late-nats";
  store({late});
  bridge->server->Stop();

  runInBackground();
  EXPECT_TRUE(WaitForLogLine("Failed to create endpoint for late-nats : failed to connect to NATS: ", true));
  auto status = InstanceStatusOf("late-nats");
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->online);
  EXPECT_EQ(status->databaseReachable, true);
  EXPECT_THAT(status->lastError, ::testing::StartsWith("failed to create endpoint: failed to connect to NATS: "));
  bridge->server->Start();
  EXPECT_TRUE(WaitForLogLine("Instance started successfully: late-nats"));
  NatsClient central(bridge->server->url(), bridge->certs.dir());
  EXPECT_EQ(central.Request("rpc." + bridge->hashOf("late-nats") + ".ping", ""), R"({"status":"ok","result":"pong"})");
  EXPECT_EQ(central.Request("rpc.late-nats.endpoint.status", "[]"), R"({"status":"ok","result":null})");
  EXPECT_TRUE(InstanceStatusOf("late-nats")->online);
}

TEST_F(RunLoopTest, StoppingWhileAnInstanceWaitsForItsNextAttemptEndsAtOnce) {
  auto late = testing::InstanceFor(*bridge->sql);
  late.PartyID = "late-stop";
  late.MssqlPort = closedPort();
  store({late});
  runInBackground();
  EXPECT_TRUE(WaitForLogLine("Instance late-stop will be started again in 5 s"));
  stop.Raise();
  loop.join();
  EXPECT_TRUE(WaitForLogLine("Shutdown complete"));
  EXPECT_FALSE(getEndpoint(bridge->hashOf("late-stop")));
}

// The connection to the messaging server drops and comes back (through a
// relay the test cuts): the loss and the return are logged, and the
// instance announces itself and publishes its update data again.
TEST_F(RunLoopTest, AfterTheMessagingConnectionReturnsTheInstanceAnnouncesItselfAgain) {
  testing::TcpRelay relay(bridge->server->port());
  platform::SetEnvironment("server_nats", "nats://127.0.0.1:" + std::to_string(relay.port()));
  auto instance = testing::InstanceFor(*bridge->sql);
  instance.PartyID = "steady";
  store({instance});
  NatsClient central(bridge->server->url(), bridge->certs.dir());
  auto& online = central.Watch("endpoint.online");
  auto& updates = central.Watch("events.update");

  runInBackground();
  const std::string meta = R"({"name":"steady","type":"pohoda_sk","version":"1.000"})";
  ASSERT_EQ(online.Next(), meta);
  ASSERT_TRUE(updates.Next());

  ASSERT_TRUE(InstanceStatusOf("steady")->online);
  relay.Cut();
  EXPECT_TRUE(WaitForLogLine("Messaging connection lost for steady", true));
  EXPECT_FALSE(InstanceStatusOf("steady")->online);
  // Failing attempts say why.
  EXPECT_TRUE(WaitForLogLine("Messaging server still unreachable for steady after 1 attempt", true));
  EXPECT_THAT(InstanceStatusOf("steady")->lastError,
              ::testing::StartsWith("messaging server still unreachable after "));
  relay.Restore();
  EXPECT_EQ(online.Next(std::chrono::seconds(30)), meta);
  EXPECT_TRUE(updates.Next());
  EXPECT_TRUE(WaitForLogLine("Messaging connection restored for steady through nats://127.0.0.1:" +
                          std::to_string(relay.port())));
  EXPECT_TRUE(InstanceStatusOf("steady")->online);
  EXPECT_EQ(central.Request("rpc." + bridge->hashOf("steady") + ".ping", ""), R"({"status":"ok","result":"pong"})");
}

}  // namespace
}  // namespace varlo::agent
