// The SQL layer of the Windows build against the TDS test server: the wide
// ODBC calls with Czech and Slovak text on a machine whose ANSI code page is
// 1250, the rows of every column kind as the Linux build writes them, the
// driver chosen from those installed, a dead connection found before a
// statement is sent, and the configuration test.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "agent/sql/accounting_queries.hpp"
#include "agent/sql/config_test.hpp"
#include "agent/sql/sql_connection.hpp"
#include "codec/utf16.hpp"
#include "codec/json_writer.hpp"
#include "codec/value_json.hpp"
#include "platform/process.hpp"
#include "sql_case_table.hpp"
#include "windows_cases.hpp"

namespace varlo::wintest {
namespace {

config::TInstance instanceAt(int port) {
  config::TInstance instance;
  instance.Type = "pohoda_sk";
  instance.MssqlHost = "127.0.0.1";
  instance.MssqlPort = port;
  instance.MssqlUser = sqlcases::kUser;
  instance.MssqlPwd = sqlcases::kPassword;
  instance.MssqlPrefix = sqlcases::kPrefix;
  return instance;
}

// How many requests of the server's log are exactly `line`.
int logged(const std::string& requestLog, const std::string& line) {
  std::ifstream in(requestLog);
  int count = 0;
  for (std::string l; std::getline(in, l);) count += l == line ? 1 : 0;
  return count;
}

void tableCases(Checks& checks, const agent::SqlConnection& sql) {
  for (const auto& c : sqlcases::Cases()) checks.ExpectEq(sqlcases::ManyOutcome(sql, c.query), c.expected, c.name);
  // The same rows through row objects and the JSON writer.
  const sqlcases::SqlCase first = sqlcases::Cases().front();
  auto rows = sql.Many(first.query);
  std::string written;
  if (rows && *rows) {
    codec::JsonWriter w(written);
    codec::List list;
    for (auto& row : **rows) list.push_back(codec::Value(std::move(row)));
    if (!codec::WriteValue(w, codec::Value(std::move(list)))) written = "not written";
  } else {
    written = rows ? "no rows" : rows.error().message;
  }
  checks.ExpectEq(written, first.expected, "the same query through row objects");

  auto companies = agent::CompaniesList(sql, "pohoda_sk");
  checks.Expect(companies && companies->size() == 3 && (*companies)[2].Firma == "Čučoriedka, spol. s r.o." &&
                    (*companies)[2].Stat == "Česko" && (*companies)[0].Soubor == "X1_Účtovná_2024",
                "CompaniesList maps the rows", companies ? "" : companies.error().message);
}

// A server that restarted while the pool held an idle connection: the
// connection is probed before a statement is sent, so the statement goes
// out once, on a new connection, and succeeds.
void restartCases(Checks& checks, int port, const std::string& requestLog) {
  auto now = std::make_shared<std::atomic<std::chrono::steady_clock::duration>>(std::chrono::hours(1));
  auto sql = agent::CreateSqlConnection(instanceAt(port), agent::kLoginTimeoutSeconds,
                                        [now] { return std::chrono::steady_clock::time_point(now->load()); });
  auto other = agent::CreateSqlConnection(instanceAt(port));
  if (!checks.Expect(sql && other, "two more connections")) return;
  checks.Expect(bool(sql->One(R"(SELECT 1 AS "n")")), "a statement leaves an idle connection");

  // The data set answers this statement by dropping every connection, as a
  // restart would; the statement may have run, so it is not sent again.
  const std::string restart = R"(UPDATE "Sklad" SET "Množstvo" = 0)";
  const std::string restartLogged = R"({"sql": "UPDATE \"Sklad\" SET \"Mno\u017estvo\" = 0"})";
  auto failed = other->Exec(restart);
  checks.Expect(!failed && failed.error().message.find("may or may not have been applied") != std::string::npos,
                "a statement whose link drops is reported as possibly applied",
                failed ? "it succeeded" : failed.error().message);
  checks.Expect(logged(requestLog, restartLogged) == 1, "and reached the server once",
                std::to_string(logged(requestLog, restartLogged)) + " times");

  const std::string select = R"({"sql": "SELECT 1 AS \"n\""})";
  const int before = logged(requestLog, select);
  *now = now->load() + agent::ConnectionPool::kProbeAfterIdle;
  auto after = sql->One(R"(SELECT 1 AS "n")");
  checks.Expect(after && *after, "the first statement after the restart succeeds",
                after ? "no row" : after.error().message);
  checks.Expect(logged(requestLog, select) == before + 1, "and reached the server once");
}

// A statement past the connection's time limit: the driver's cancel reaches
// the server (which holds the query until it does), the statement fails
// naming the limit, and its connection is not reused.
void timeLimitCases(Checks& checks, int port, const std::string& requestLog) {
  auto sql = agent::CreateSqlConnection(instanceAt(port));
  if (!checks.Expect(bool(sql), "a connection for the time limit")) return;
  sql->SetTimeLimit(std::chrono::milliseconds(200));
  const std::string attention = R"({"attention": true})";
  const int before = logged(requestLog, attention);
  auto held = sql->One("SELECT held");
  checks.ExpectEq(held ? "no error" : held.error().message,
                  "query failed: the statement was cancelled at the agent's time limit of 0.2 seconds",
                  "a statement past its time limit is cancelled");
  checks.Expect(logged(requestLog, attention) == before + 1, "and the server saw the cancel once",
                std::to_string(logged(requestLog, attention) - before) + " cancels");
  auto after = sql->One(R"(SELECT 1 AS "n")");
  checks.Expect(after && *after, "the next statement runs on a new connection",
                after ? "no row" : after.error().message);
}

void configTestCases(Checks& checks, int port) {
  const auto run = [&](const config::TInstance& instance) { return agent::testInstanceConfig(instance, 15); };
  config::TInstance plain = instanceAt(port);
  const auto r = run(plain);
  const std::vector<std::string> four{"OK - MSSQL connection", "SKIP - POHODA executable not configured",
                                      "SKIP - POHODA documents not configured",
                                      "SKIP - POHODA login test (requires manual verification)"};
  std::string got;
  for (const auto& m : r.Messages) got += m + " | ";
  checks.Expect(r.Messages == four && r.MssqlConnection, "the configuration test's four lines", got);

  // Folders whose names hold letters outside the ANSI code page's ASCII half.
  auto temp = platform::TemporaryDirectory();
  if (!checks.Expect(bool(temp), "a temporary folder")) return;
  const std::string folder = (*temp / "varlo-sql-test").string() + "\\Účtovníctvo Žilina";
  std::error_code ec;
  std::filesystem::create_directories(codec::Utf8Path(folder), ec);
  checks.Expect(!ec && std::filesystem::is_directory(codec::Utf8Path(folder)), "a folder named with diacritics is made",
                ec.message());
  config::TInstance paths = instanceAt(port);
  paths.PohodaDocs = folder;
  paths.PohodaExe = folder;
  paths.MssqlPwd = "wrong";
  const auto p = run(paths);
  checks.ExpectEq(p.Messages.size() == 4 ? p.Messages[2] : "", "OK - POHODA documents directory",
                  "a documents folder named with diacritics");
  checks.ExpectEq(p.Messages.size() == 4 ? p.Messages[1] : "", "OK - POHODA executable found",
                  "a program path named with diacritics");
  checks.ExpectEq(p.Messages.size() == 4 ? p.Messages[0] : "",
                  "FAIL - MSSQL connection: Login failed for user 'agent'. (SQLSTATE 42000); "
                  "Unable to connect to data source (SQLSTATE 08001)",
                  "a wrong password gives the server's login error");
  std::filesystem::remove_all(*temp / "varlo-sql-test", ec);
}

}  // namespace

void RunSqlChecks(Checks& checks, int port, const std::string& requestLog) {
  checks.Expect(GetACP() == 1250, "the ANSI code page is 1250", std::to_string(GetACP()));
  auto sql = agent::CreateSqlConnection(instanceAt(port));
  if (!checks.Expect(bool(sql), "CreateSqlConnection", sql ? "" : sql.error().message)) return;
  checks.ExpectEq(sql->driverName(), "ODBC Driver 17 for SQL Server", "the driver chosen among those installed");
  tableCases(checks, *sql);
  restartCases(checks, port, requestLog);
  timeLimitCases(checks, port, requestLog);
  configTestCases(checks, port);
}

}  // namespace varlo::wintest
