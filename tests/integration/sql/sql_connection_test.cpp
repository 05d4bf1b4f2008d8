// SqlConnection against the TDS test server: connecting, placeholders as sent,
// empty results, errors, the pool under concurrent use, closing.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "agent/sql/sql_connection.hpp"
#include "sql_server_fixture.hpp"

namespace varlo::agent {
namespace {

using testing::ErrorFor;
using testing::ResultFor;

// The single int column "n" that most canned results here use; ResultFor pairs it with rows such
// as {{7}}, so a row read back gives at("n") == codec::Value(7).
const nlohmann::json kIntColumn = {{{"name", "n"}, {"type", "int"}}};

// Starts the TDS test server with a list of canned queries and opens a SqlConnection to it; each
// test calls start once, before it touches server or sql, since both stay empty until then.
class SqlConnectionTest : public ::testing::Test {
 protected:
  // The pool measures idle times on a clock that only the test moves.
  void start(nlohmann::json queries) {
    server = testing::StartSqlServer(std::move(queries));
    // The clock given to CreateSqlConnection turns the shared atomic duration into a time point,
    // so the pool sees time pass only when advanceClock adds to it; the lambda holds its own copy
    // of the shared_ptr, keeping the counter alive as long as the pool.
    auto created = CreateSqlConnection(testing::InstanceFor(*server), kLoginTimeoutSeconds,
                                       [now = now] { return std::chrono::steady_clock::time_point(now->load()); });
    ASSERT_TRUE(created) << created.error().message;
    // The optional holds the connection only once start has built it from CreateSqlConnection's
    // result.
    sql.emplace(std::move(*created));
  }
  // For example, advanceClock(ConnectionPool::kProbeAfterIdle) makes a connection returned before
  // the call exactly old enough to be probed when it is next lent.
  void advanceClock(std::chrono::steady_clock::duration by) { now->store(now->load() + by); }

  // Starts at one hour; only advanceClock changes it, so every idle time the pool measures is one
  // the test chose.
  std::shared_ptr<std::atomic<std::chrono::steady_clock::duration>> now =
      std::make_shared<std::atomic<std::chrono::steady_clock::duration>>(std::chrono::hours(1));
  std::unique_ptr<testing::TdsTestServer> server;
  std::optional<SqlConnection> sql;
};

// The first request the server logs is the login: the test user and the system database, which is
// the prefix X1 followed by "_sys".
TEST_F(SqlConnectionTest, LogsInToTheSystemDatabaseWithAPasswordFullOfDelimiters) {
  start(nlohmann::json::array());
  const auto requests = server->requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front()["login"], testing::kSqlUser);
  EXPECT_EQ(requests.front()["database"], "X1_sys");
  EXPECT_EQ(sql->prefix(), "X1");
  EXPECT_EQ(sql->dbSys(), "X1_sys");
}

TEST_F(SqlConnectionTest, ExpandsPlaceholdersAndTrimsBeforeSending) {
  // Worked examples: "#sys_Firma" becomes "X1_sys.dbo.Firma", "##" becomes the prefix "X1", and
  // "###sys_USR" takes "##" to X1 and then "#sys_" to "X1_sys.dbo.", giving "X1X1_sys.dbo.USR";
  // whitespace is trimmed only at both ends.
  const struct {
    const char* written;
    const char* sent;
  } cases[] = {
      {"SELECT * FROM #sys_Firma", "SELECT * FROM X1_sys.dbo.Firma"},
      {"SELECT * FROM [##_2023].dbo.T", "SELECT * FROM [X1_2023].dbo.T"},
      {"SELECT * FROM ###sys_USR", "SELECT * FROM X1X1_sys.dbo.USR"},
      {" \r\n\tSELECT 1\n\t FROM T \n\t", "SELECT 1\n\t FROM T"},
  };
  nlohmann::json queries = nlohmann::json::array();
  // The server knows only the expanded forms, so a query sent unexpanded would get its no-answer
  // error and fail the row check.
  for (const auto& c : cases) queries.push_back(ResultFor(c.sent, kIntColumn, {{7}}));
  start(queries);
  for (const auto& c : cases) {
    server->clearLog();
    auto row = sql->One(c.written);
    ASSERT_TRUE(row) << c.written << ": " << row.error().message;
    ASSERT_TRUE(row->has_value()) << c.written;
    EXPECT_EQ((**row).at("n"), codec::Value(7));
    // The log was cleared first, so this proves exactly one query went out, with no probe or extra
    // statement.
    EXPECT_EQ(server->queries(), std::vector<std::string>{c.sent}) << c.written;
  }
}

// No rows is not an error: One gives an empty optional, and Many gives an empty optional rather
// than an empty vector.
TEST_F(SqlConnectionTest, NoRowsGiveNothingForOneAndNoListForMany) {
  start({ResultFor("SELECT nothing", kIntColumn, nlohmann::json::array())});
  auto one = sql->One("SELECT nothing");
  ASSERT_TRUE(one) << one.error().message;
  EXPECT_FALSE(one->has_value());
  auto many = sql->Many("SELECT nothing");
  ASSERT_TRUE(many) << many.error().message;
  EXPECT_FALSE(many->has_value());
}

TEST_F(SqlConnectionTest, OneReturnsTheFirstRowAndManyEveryRowInOrder) {
  start({ResultFor("SELECT three", kIntColumn, {{1}, {2}, {3}})});
  auto one = sql->One("SELECT three");
  ASSERT_TRUE(one && one->has_value());
  EXPECT_EQ((**one).at("n"), codec::Value(1));
  auto many = sql->Many("SELECT three");
  ASSERT_TRUE(many && many->has_value());
  ASSERT_EQ((*many)->size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ((**many)[static_cast<std::size_t>(i)].at("n"), codec::Value(i + 1));
  // The connection that dropped rows after the first still serves the next query.
  auto again = sql->One("SELECT three");
  ASSERT_TRUE(again && again->has_value());
}

TEST_F(SqlConnectionTest, ServerErrorsCarryTheServersMessage) {
  // ErrorFor answers with error number 208 and the given text; the connection reports it as
  // SQLSTATE 42S02, while "UPDATE T SET a = 1" answers an affected count of 3 and succeeds.
  start({ErrorFor("SELECT * FROM Nowhere", 208, "Invalid object name 'Nowhere'."),
         ErrorFor("UPDATE Nowhere SET a = 1", 208, "Invalid object name 'Nowhere'."),
         {{"sql", "UPDATE T SET a = 1"}, {"affected", 3}}});
  const struct {
    const char* query;
    std::string expected;
  } cases[] = {
      {"SELECT * FROM Nowhere", "query failed: Invalid object name 'Nowhere'. (SQLSTATE 42S02)"},
      {"SELECT unknown", "query failed: The test server has no answer for this query. (SQLSTATE 42000)"},
  };
  // One and Many share the "query failed: " prefix and the same server text; a query the server
  // has no entry for fails with the server's own fallback error.
  for (const auto& c : cases) {
    auto one = sql->One(c.query);
    ASSERT_FALSE(one) << c.query;
    EXPECT_EQ(one.error().message, c.expected);
    auto many = sql->Many(c.query);
    ASSERT_FALSE(many) << c.query;
    EXPECT_EQ(many.error().message, c.expected);
  }
  auto failed = sql->Exec("UPDATE Nowhere SET a = 1");
  ASSERT_FALSE(failed);
  // Exec reports the same server error under the "exec failed: " prefix.
  EXPECT_EQ(failed.error().message, "exec failed: Invalid object name 'Nowhere'. (SQLSTATE 42S02)");
  EXPECT_TRUE(sql->Exec("UPDATE T SET a = 1"));
  // Statements travel as plain batches, never as prepared calls.
  for (const auto& r : server->requests()) EXPECT_FALSE(r.contains("rpc")) << r.dump();
}

TEST_F(SqlConnectionTest, EightConcurrentQueriesRunInParallelOnOnePool) {
  // The server answers none of them until all eight wait at once, so they
  // only succeed when the pool gives each its own connection.
  nlohmann::json gate = ResultFor("SELECT gate", kIntColumn, {{8}});
  // With barrier 8 the server holds every "SELECT gate" until eight wait at once, so queries
  // serialised on fewer connections would never be answered.
  gate["barrier"] = 8;
  start({gate});
  // Each slot starts as a "not run" failure, so a thread that never stored its result makes the
  // check fail.
  std::vector<Result<std::optional<std::vector<Row>>>> results(8, Fail("not run"));
  {
    // The jthreads are joined when this vector leaves the block, so every result is written before
    // the loop below reads it.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
      threads.emplace_back([&, i] { results[i] = sql->Many("SELECT gate"); });
    }
  }
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ((**r)[0].at("n"), codec::Value(8));
  }
}

// The server drops the link after it received the statement: it may have run
// it already, so the statement is reported as failed and never sent again.
TEST_F(SqlConnectionTest, AStatementWhoseLinkDropsIsSentOnceAndReportedAsUncertain) {
  const std::string statement = "INSERT INTO T VALUES (1)";
  // "disconnect" makes the server drop the link on receiving the statement; "SELECT after" is
  // answered normally with 5.
  start({{{"sql", statement}, {"disconnect", true}}, ResultFor("SELECT after", kIntColumn, {{5}})});
  const struct {
    const char* call;
    std::function<Status()> run;
    const char* prefix;
  } cases[] = {
      {"One", [&]() -> Status { auto r = sql->One(statement); return r ? Ok() : Status(std::unexpected(r.error())); },
       "query failed: "},
      {"Many", [&]() -> Status { auto r = sql->Many(statement); return r ? Ok() : Status(std::unexpected(r.error())); },
       "query failed: "},
      {"ManyEachJson",
       [&]() -> Status {
         auto r = sql->ManyEachJson(statement, [](std::string_view) { return Ok(); });
         return r ? Ok() : Status(std::unexpected(r.error()));
       },
       "query failed: "},
      {"Exec", [&] { return sql->Exec(statement); }, "exec failed: "},
  };
  for (const auto& c : cases) {
    // An idle connection is borrowed so that the statement goes over a link that already exists
    // and the server then drops.
    ASSERT_TRUE(sql->One("SELECT after")) << c.call;  // an idle connection to borrow
    server->clearLog();
    const Status st = c.run();
    ASSERT_FALSE(st) << c.call;
    EXPECT_THAT(st.error().message, ::testing::StartsWith(c.prefix)) << c.call;
    EXPECT_THAT(st.error().message, ::testing::HasSubstr("may or may not have been applied")) << c.call;
    // Exactly one copy reached the server: the failed statement was not retried on a new
    // connection.
    EXPECT_EQ(server->queries(), std::vector<std::string>{statement}) << c.call;
    // The broken connection is not reused: the next statement gets a new one.
    auto after = sql->One("SELECT after");
    ASSERT_TRUE(after) << c.call << ": " << after.error().message;
    ASSERT_TRUE(after->has_value());
    EXPECT_EQ((**after).at("n"), codec::Value(5));
  }
}

// A loopback port with nothing listening on it.
int closedPort() {
  // Binding to port 0 lets the kernel pick a free loopback port, which getsockname reads back;
  // once the socket is closed nothing listens there, so a connect is refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Each new connection logs in once, so the change in this count between two points is the number
// of connections opened.
std::size_t logins(const testing::TdsTestServer& server) {
  const auto requests = server.requests();
  return static_cast<std::size_t>(
      std::count_if(requests.begin(), requests.end(), [](const nlohmann::json& r) { return r.contains("login"); }));
}

TEST_F(SqlConnectionTest, AfterTheServerRestartsTheNextStatementSucceedsAndReachesItOnce) {
  start({ResultFor("SELECT 1", kIntColumn, {{1}}), {{"sql", "UPDATE T SET a = 1"}, {"affected", 1}},
         ErrorFor("SELECT * FROM Nowhere", 208, "Invalid object name 'Nowhere'.")});
  // Two connections in the pool, both dead after the restart, which takes a
  // while.
  {
    std::vector<std::jthread> both;
    // Two concurrent One calls put connections in the pool, which the restart then leaves dead.
    for (int i = 0; i < 2; ++i) both.emplace_back([&] { ASSERT_TRUE(sql->One("SELECT 1")); });
  }
  server->Stop();
  server->Start();
  // Pushing the clock to the probe threshold makes the pool check each dead connection before
  // lending it; the expected log below holds each statement once, with no failed attempt repeated
  // on the restarted server.
  advanceClock(ConnectionPool::kProbeAfterIdle);
  server->clearLog();
  auto one = sql->One("SELECT 1");
  ASSERT_TRUE(one) << one.error().message;
  ASSERT_TRUE(one->has_value());
  EXPECT_EQ((**one).at("n"), codec::Value(1));
  EXPECT_TRUE(sql->Exec("UPDATE T SET a = 1"));
  auto many = sql->Many("SELECT 1");
  ASSERT_TRUE(many) << many.error().message;
  EXPECT_EQ(server->queries(), (std::vector<std::string>{"SELECT 1", "UPDATE T SET a = 1", "SELECT 1"}));

  // A statement the server rejects is sent once, never again.
  server->clearLog();
  // A statement the server rejects is not a broken link, so it is not retried.
  ASSERT_FALSE(sql->One("SELECT * FROM Nowhere"));
  EXPECT_EQ(server->queries(), std::vector<std::string>{"SELECT * FROM Nowhere"});
}

TEST_F(SqlConnectionTest, OnlyAConnectionThatLayIdleIsProbedBeforeItIsLent) {
  start({ResultFor("SELECT 1", kIntColumn, {{1}})});
  const struct {
    std::chrono::steady_clock::duration idle;
    std::vector<std::string> sent;
  } cases[] = {
      {std::chrono::seconds(0), {"SELECT 1"}},
      {ConnectionPool::kProbeAfterIdle - std::chrono::milliseconds(1), {"SELECT 1"}},
      {ConnectionPool::kProbeAfterIdle, {"SELECT @@SPID", "SELECT 1"}},
      {std::chrono::hours(2), {"SELECT @@SPID", "SELECT 1"}},
  };
  for (const auto& c : cases) {
    // This first call returns the connection at the current clock, so the following advance is its
    // whole idle time.
    ASSERT_TRUE(sql->One("SELECT 1"));
    advanceClock(c.idle);
    server->clearLog();
    ASSERT_TRUE(sql->One("SELECT 1"));
    EXPECT_EQ(server->queries(), c.sent) << std::chrono::duration<double>(c.idle).count();
  }
}

TEST(CreateSqlConnection, ConnectionErrorsNameTheirCause) {
  config::TInstance instance;
  instance.MssqlUser = "agent";
  instance.MssqlPwd = "x";
  instance.MssqlPrefix = "X1";
  const struct {
    const char* host;
    int port;
    const char* cause;
  } cases[] = {
      {"no-such-host.invalid", 1433, "Unknown host machine name."},
      {"127.0.0.1", closedPort(), "Adaptive Server is unavailable or does not exist (SQLSTATE 08S01)"},
  };
  for (const auto& c : cases) {
    instance.MssqlHost = c.host;
    instance.MssqlPort = c.port;
    // The second argument is the login time-out in seconds, in the place kLoginTimeoutSeconds
    // takes elsewhere.
    auto sql = CreateSqlConnection(instance, 5);
    ASSERT_FALSE(sql) << c.host;
    EXPECT_THAT(sql.error().message, ::testing::StartsWith("failed to ping database: ")) << c.host;
    EXPECT_THAT(sql.error().message, ::testing::HasSubstr(c.cause)) << c.host;
  }
}

// What a statement leaves on its connection does not reach the next request.
TEST_F(SqlConnectionTest, ConnectionsGoBackToThePoolClean) {
  start({{{"sql", "UPDATE T SET a = 1"}, {"affected", 1}},
         {{"sql", "UPDATE T SET [b] += 1, t.c = 2 WHERE x = 'SET NOCOUNT ON'"}, {"affected", 1}},
         {{"sql", "SELECT a INTO #t FROM T"}, {"affected", 1}},
         ResultFor("SELECT 1", kIntColumn, {{1}})});
  const struct {
    const char* statement;
    bool dropped;  // the connection is closed rather than reused
  } cases[] = {
      {"UPDATE T SET a = 1", false},
      {"UPDATE T SET [b] += 1, t.c = 2 WHERE x = 'SET NOCOUNT ON'", false},
      {"BEGIN TRANSACTION", false},
      {"USE X1_2023", false},
      {"SET NOCOUNT ON", true},
      {"SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED", true},
      {"SELECT a INTO #t FROM T", true},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(sql->One("SELECT 1"));  // one idle connection to borrow
    const std::size_t before = logins(*server);
    ASSERT_TRUE(sql->Exec(c.statement)) << c.statement;
    // Sequential requests borrow the connection the last one returned.
    auto open = sql->One("SELECT @@TRANCOUNT");
    ASSERT_TRUE(open && open->has_value()) << c.statement;
    // The driver names an unnamed result column "", so the value is read under the empty key.
    EXPECT_EQ((**open).at(""), codec::Value(0)) << c.statement;
    auto database = sql->One("SELECT DB_NAME()");
    ASSERT_TRUE(database && database->has_value()) << c.statement;
    EXPECT_EQ((**database).at(""), codec::Value("X1_sys")) << c.statement;
    EXPECT_EQ(logins(*server) - before, c.dropped ? 1u : 0u) << c.statement;
  }
}

TEST_F(SqlConnectionTest, ATransactionLeftOpenIsRolledBackAndLogged) {
  start(nlohmann::json::array());
  ::testing::internal::CaptureStdout();
  // Exec still succeeds: the pool sends the rollback guard after the statement and prints one line
  // naming the database.
  ASSERT_TRUE(sql->Exec("BEGIN TRAN"));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Rolled back a transaction left open by a statement on X1_sys\n");
  EXPECT_THAT(server->queries(), ::testing::Contains("IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION"));
  auto open = sql->One("SELECT @@TRANCOUNT");
  ASSERT_TRUE(open && open->has_value());
  EXPECT_EQ((**open).at(""), codec::Value(0));
}

TEST_F(SqlConnectionTest, ClosedConnectionRunsNothing) {
  start({ResultFor("SELECT 1", kIntColumn, {{1}})});
  // After Close every call fails locally with "database is closed" and nothing reaches the server,
  // as the empty log shows.
  ASSERT_TRUE(sql->Close());
  server->clearLog();
  auto one = sql->One("SELECT 1");
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().message, "query failed: database is closed");
  auto exec = sql->Exec("SELECT 1");
  ASSERT_FALSE(exec);
  EXPECT_EQ(exec.error().message, "exec failed: database is closed");
  EXPECT_TRUE(server->requests().empty());
}

TEST(CreateSqlConnection, WrongPasswordFailsWithTheServersLoginError) {
  auto server = testing::StartSqlServer(nlohmann::json::array());
  config::TInstance instance = testing::InstanceFor(*server);
  instance.MssqlPwd = "wrong";
  auto sql = CreateSqlConnection(instance);
  ASSERT_FALSE(sql);
  // Every diagnostic record, each with its SQLSTATE.
  EXPECT_EQ(sql.error().message,
            "failed to ping database: Login failed for user 'agent'. (SQLSTATE 42000); "
            "Unable to connect to data source (SQLSTATE 08001)");
}

TEST(CreateSqlConnection, SilentHostFailsWithinTheLoginTimeOut) {
  // A socket that listens but is never accepted: the connection is made by the
  // kernel, and no answer ever comes.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // With a backlog of 4 the kernel completes the TCP handshake, but nothing ever accepts or
  // answers, so only the one-second login time-out ends CreateSqlConnection.
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

  config::TInstance instance;
  instance.MssqlHost = "127.0.0.1";
  instance.MssqlPort = ntohs(address.sin_port);
  instance.MssqlUser = "agent";
  instance.MssqlPwd = "x";
  instance.MssqlPrefix = "X1";
  auto sql = CreateSqlConnection(instance, 1);
  ::close(listener);
  ASSERT_FALSE(sql);
  EXPECT_EQ(sql.error().message.rfind("failed to ping database: ", 0), 0u) << sql.error().message;
}

}  // namespace
}  // namespace varlo::agent
