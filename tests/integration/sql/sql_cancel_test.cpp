// Cancelling the statements running on an instance's pool, against the TDS
// test server: a query that the server holds until it is cancelled (it
// answers nothing until the client's attention arrives, and then only the
// acknowledgement) ends with the cancel's reason, and the pool runs nothing
// afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "agent/sql/sql_connection.hpp"
#include "agent/sql/statement_threads.hpp"
#include "sql_server_fixture.hpp"

namespace varlo::agent {
namespace {

using testing::ResultFor;

constexpr const char* kHeld = "SELECT held";
constexpr const char* kReason = "the statement was cancelled because the agent is stopping";
// Guards against a hang only: the server holds an uncancelled query for
// longer than this, and then answers an error of its own.
constexpr std::chrono::seconds kBound{15};

std::size_t attentions(const testing::TdsTestServer& server) {
  const auto requests = server.requests();
  return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(),
                                                [](const nlohmann::json& r) { return r.contains("attention"); }));
}

template <class T>
Status status(const Result<T>& result) {
  if (result) return Ok();
  return std::unexpected(result.error());
}

TEST(SqlCancel, ARunningQueryOfEveryKindEndsWithTheReasonAndTheServerSeesTheCancel) {
  auto server = testing::StartSqlServer(
      {{{"sql", kHeld}, {"hold", true}}, ResultFor("SELECT 1", {{{"name", "n"}, {"type", "int"}}}, {{1}})});
  const struct {
    const char* call;
    std::function<Status(const SqlConnection&)> run;
    const char* step;
  } cases[] = {
      {"One", [](const SqlConnection& sql) { return status(sql.One(kHeld)); }, "query failed"},
      {"Many", [](const SqlConnection& sql) { return status(sql.Many(kHeld)); }, "query failed"},
      {"ManyEach",
       [](const SqlConnection& sql) { return status(sql.ManyEach(kHeld, [](Row&&) { return Ok(); })); },
       "query failed"},
      {"ManyEachJson",
       [](const SqlConnection& sql) {
         return status(sql.ManyEachJson(kHeld, [](std::string_view) { return Ok(); }));
       },
       "query failed"},
      {"Exec", [](const SqlConnection& sql) { return sql.Exec(kHeld); }, "exec failed"},
  };
  for (const auto& c : cases) {
    auto sql = CreateSqlConnection(testing::InstanceFor(*server));
    ASSERT_TRUE(sql) << sql.error().message;
    ASSERT_TRUE(sql->One("SELECT 1")) << c.call;  // the pool works
    server->clearLog();

    std::promise<Status> done;
    auto outcome = done.get_future();
    std::jthread caller([&] { done.set_value(c.run(*sql)); });
    ASSERT_TRUE(server->WaitForHeldQuery(kBound)) << c.call;
    sql->CancelRunning(kReason);
    ASSERT_EQ(outcome.wait_for(kBound), std::future_status::ready) << c.call << ": not cancelled";
    const Status st = outcome.get();
    ASSERT_FALSE(st) << c.call;
    EXPECT_EQ(st.error().message, std::string(c.step) + ": " + kReason) << c.call;
    // The server released the query only because the cancel reached it.
    EXPECT_EQ(attentions(*server), 1u) << c.call;

    // Nothing more is sent on the pool: later statements fail with the reason.
    server->clearLog();
    auto later = sql->One("SELECT 1");
    ASSERT_FALSE(later) << c.call;
    EXPECT_EQ(later.error().message, std::string("query failed: ") + kReason) << c.call;
    EXPECT_TRUE(server->queries().empty()) << c.call;
  }
}

// A statement past the connection's time limit is cancelled at the server
// (one attention, which alone releases the held query), fails naming the
// limit, and its connection is dropped: the next statement logs in afresh
// instead of reusing it, and runs.
TEST(SqlCancel, AStatementPastItsTimeLimitIsCancelledAtTheServerAndItsConnectionDropped) {
  auto server = testing::StartSqlServer(
      {{{"sql", kHeld}, {"hold", true}}, ResultFor("SELECT 1", {{{"name", "n"}, {"type", "int"}}}, {{1}})});
  const struct {
    const char* call;
    std::function<Status(const SqlConnection&)> run;
    const char* step;
  } cases[] = {
      {"One", [](const SqlConnection& sql) { return status(sql.One(kHeld)); }, "query failed"},
      {"ManyEachJson",
       [](const SqlConnection& sql) {
         return status(sql.ManyEachJson(kHeld, [](std::string_view) { return Ok(); }));
       },
       "query failed"},
      {"Exec", [](const SqlConnection& sql) { return sql.Exec(kHeld); }, "exec failed"},
  };
  auto sql = CreateSqlConnection(testing::InstanceFor(*server));
  ASSERT_TRUE(sql) << sql.error().message;
  sql->SetTimeLimit(std::chrono::milliseconds(200));
  const auto logins = [&] {
    const auto requests = server->requests();
    return std::count_if(requests.begin(), requests.end(), [](const nlohmann::json& r) { return r.contains("login"); });
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(sql->One("SELECT 1")) << c.call;  // one idle connection in the pool
    server->clearLog();
    const Status st = c.run(*sql);
    ASSERT_FALSE(st) << c.call;
    EXPECT_EQ(st.error().message,
              std::string(c.step) + ": the statement was cancelled at the agent's time limit of 0.2 seconds")
        << c.call;
    EXPECT_EQ(attentions(*server), 1u) << c.call;
    EXPECT_EQ(logins(), 0) << c.call;

    auto next = sql->One("SELECT 1");
    ASSERT_TRUE(next) << c.call << ": " << next.error().message;
    EXPECT_EQ(logins(), 1) << c.call << ": the cancelled statement's connection was reused";
  }
}

TEST(SqlCancel, TheTimeLimitIsNamedInWholeSeconds) {
  EXPECT_EQ(TimeLimitReason(std::chrono::seconds(600)), "the statement was cancelled at the agent's time limit of 600 seconds");
  EXPECT_EQ(TimeLimitReason(std::chrono::seconds(1)), "the statement was cancelled at the agent's time limit of 1 second");
  EXPECT_EQ(SqlTimeLimitText(std::chrono::seconds(600)), "600 s");
  EXPECT_EQ(SqlTimeLimitText(std::chrono::seconds(0)), "none");
}

// The check of a connection that lay idle ("SELECT @@SPID") has a limit of
// its own and is cancelled at a stop like any statement. Held by the server:
// at the limit it is cancelled (one attention) and the statement goes to a
// new connection; at a stop the caller gets the stop's reason at once.
TEST(SqlCancel, TheCheckOfAnIdleConnectionEndsByItsLimitAndAtAStop) {
  auto server = testing::StartSqlServer({{{"sql", "SELECT @@SPID"}, {"hold", true}},
                                         ResultFor("SELECT 1", {{{"name", "n"}, {"type", "int"}}}, {{1}})});
  auto now = std::make_shared<std::atomic<std::chrono::steady_clock::duration>>(std::chrono::hours(1));
  auto sql = CreateSqlConnection(testing::InstanceFor(*server), kLoginTimeoutSeconds,
                                 [now] { return std::chrono::steady_clock::time_point(now->load()); });
  ASSERT_TRUE(sql) << sql.error().message;
  const auto lieIdle = [&] {
    ASSERT_TRUE(sql->Many("SELECT 1"));  // one idle connection in the pool
    now->store(now->load() + ConnectionPool::kProbeAfterIdle);
    server->clearLog();
  };

  lieIdle();
  // Read to its end: One would cancel the rest of the result itself.
  auto checked = sql->Many("SELECT 1");
  ASSERT_TRUE(checked) << checked.error().message;
  EXPECT_TRUE(server->WaitForHeldQuery(kBound)) << "the check was not held";
  EXPECT_EQ(server->queries(), (std::vector<std::string>{"SELECT @@SPID", "SELECT 1"}));
  EXPECT_EQ(attentions(*server), 1u);
  const auto requests = server->requests();
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](const nlohmann::json& r) { return r.contains("login"); }),
            1)
      << "the statement did not move to a new connection";

  lieIdle();
  std::promise<Status> done;
  auto outcome = done.get_future();
  std::jthread caller([&] { done.set_value(status(sql->Many("SELECT 1"))); });
  ASSERT_TRUE(server->WaitForHeldQuery(kBound));
  sql->CancelRunning(kReason);
  ASSERT_EQ(outcome.wait_for(kBound), std::future_status::ready) << "the check was not cancelled";
  const Status st = outcome.get();
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message, ::testing::HasSubstr(kReason));
  EXPECT_EQ(attentions(*server), 1u);
}

// Cancelling a pool whose statements have all ended sends nothing and waits
// for nothing; the pool is closed all the same.
TEST(SqlCancel, APoolWithNothingRunningIsClosedWithoutACancel) {
  auto server = testing::StartSqlServer({ResultFor("SELECT 1", {{{"name", "n"}, {"type", "int"}}}, {{1}})});
  auto sql = CreateSqlConnection(testing::InstanceFor(*server));
  ASSERT_TRUE(sql) << sql.error().message;
  // Read to its end: One would cancel the rest of the result itself.
  ASSERT_TRUE(sql->Many("SELECT 1"));
  sql->CancelRunning(kReason);
  EXPECT_EQ(attentions(*server), 0u);
  auto later = sql->Exec("SELECT 1");
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().message, std::string("exec failed: ") + kReason);
}

// A server that swallows the cancel (records it and never answers again, as
// a frozen server or a half-open link would): the caller is answered all
// the same, at its time limit plus the grace or the grace after a stop; the
// stop's wait ends at its bound; the thread stuck in the driver is left
// behind and named, and returns once the driver's own query time-out gives
// up on the connection.
TEST(SqlCancel, AServerThatSwallowsTheCancelHoldsNoCallerAndNoStop) {
  constexpr const char* kSwallowed = "SELECT swallowed";
  auto server = testing::StartSqlServer({{{"sql", kSwallowed}, {"hold", "swallow"}}});
  // The bounds the agent promises, with a second for a loaded machine.
  constexpr auto kSlack = std::chrono::seconds(1);
  const struct {
    const char* name;
    bool stop;  // ended by a stop, else by the time limit
  } cases[] = {{"time limit", false}, {"stop", true}};
  for (const auto& c : cases) {
    auto sql = CreateSqlConnection(testing::InstanceFor(*server));
    ASSERT_TRUE(sql) << sql.error().message;
    const auto limit = c.stop ? std::chrono::milliseconds(0) : std::chrono::milliseconds(300);
    sql->SetTimeLimit(limit);
    server->clearLog();
    const auto start = std::chrono::steady_clock::now();
    auto outcome = std::async(std::launch::async, [&] { return status(sql->Many(kSwallowed)); });
    ASSERT_TRUE(server->WaitForHeldQuery(kBound)) << c.name;
    const auto cancelAt = std::chrono::steady_clock::now();
    if (c.stop) {
      sql->CancelRunning(kReason);
      // The stop's own wait ends at its bound though the call never returns.
      EXPECT_LE(std::chrono::steady_clock::now() - cancelAt, ConnectionPool::kCancelWait + kSlack) << c.name;
    }
    const auto bound = c.stop ? cancelAt + RunningStatements::kGrace : start + limit + RunningStatements::kGrace;
    ASSERT_EQ(outcome.wait_until(bound + kSlack), std::future_status::ready) << c.name << ": the caller still waits";
    const Status st = outcome.get();
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().message, std::string("query failed: ") +
                                      (c.stop ? std::string(kReason) : TimeLimitReason(limit)))
        << c.name;
    EXPECT_GE(attentions(*server), 1u) << c.name << ": no cancel was sent";
    const auto left = StatementThreadsLeftBehind();
    ASSERT_EQ(left.size(), 1u) << c.name;
    EXPECT_EQ(left[0].what, "a query on X1_sys") << c.name;
    EXPECT_EQ(left[0].thread.rfind("sql-", 0), 0u) << left[0].thread;
    if (!c.stop) {
      // The driver's query time-out (the limit rounded up plus the grace)
      // ends the stuck call, and the thread comes back.
      EXPECT_TRUE(WaitNoThreadLeftBehind(kBound)) << "the driver's own time-out did not end the call";
    }
  }
}

}  // namespace
}  // namespace varlo::agent
