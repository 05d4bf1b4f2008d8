/*
 * Checks an instance's settings for the console and records one message and one flag per check.
 * The database check runs first, through a pool opened only for it. The pool stays open while the
 * program path, the documents folder and the always-skipped login line are checked, and is closed
 * after them.
 */
#include "agent/sql/config_test.hpp"

#include <filesystem>
#include <system_error>

#include "agent/sql/connection_pool.hpp"
#include "agent/sql/sql_connection.hpp"
#include "codec/utf16.hpp"

namespace varlo::agent {
namespace {

// The database check; the opened pool is handed back so that it stays open
// until every check has run.
std::shared_ptr<ConnectionPool> checkDatabase(const config::TInstance& instance, int loginTimeoutSeconds,
                                              TestResults& results) {
  // When the pool cannot be opened, the failure is recorded and null is returned, so
  // `testInstanceConfig` has nothing to close.
  auto opened = OpenInstancePool(instance, loginTimeoutSeconds);
  if (!opened) {
    results.Messages.push_back("FAIL - MSSQL connection: " + opened.error().message);
    return nullptr;
  }
  // `Ping` borrows a connection and returns it at once; in a freshly opened pool that means
  // opening a real connection.
  if (auto ping = opened->pool->Ping(); !ping) {
    results.Messages.push_back("FAIL - MSSQL connection: " + ping.error().message);
  } else {
    results.Messages.push_back("OK - MSSQL connection");
    results.MssqlConnection = true;
  }
  // The pool is handed back even after a failed ping, so that it is still closed at the end.
  return std::move(opened->pool);
}

void checkExecutable(const std::string& path, TestResults& results) {
  if (path.empty()) {
    results.Messages.push_back("SKIP - POHODA executable not configured");
    return;
  }
  std::error_code ec;
  // The `error_code` overload does not throw; an inaccessible path sets `ec` and is reported as
  // not found.
  const auto status = std::filesystem::status(codec::Utf8Path(path), ec);
  // `exists` accepts any kind of entry, so a folder at this path also passes.
  if (ec || !std::filesystem::exists(status)) {
    results.Messages.push_back("FAIL - POHODA executable not found: " + path);
    return;
  }
  results.Messages.push_back("OK - POHODA executable found");
  results.PohodaExecutable = true;
}

void checkDocuments(const std::string& path, TestResults& results) {
  if (path.empty()) {
    results.Messages.push_back("SKIP - POHODA documents not configured");
    return;
  }
  std::error_code ec;
  const auto status = std::filesystem::status(codec::Utf8Path(path), ec);
  // Unlike the executable check, a plain file at this path fails.
  if (ec || !std::filesystem::is_directory(status)) {
    results.Messages.push_back("FAIL - POHODA documents directory not found: " + path);
    return;
  }
  results.Messages.push_back("OK - POHODA documents directory");
  results.PohodaDocuments = true;
}

// The checks that follow the database's, in their order.
void checkProgram(const config::TInstance& instance, TestResults& results) {
  checkExecutable(instance.PohodaExe, results);
  checkDocuments(instance.PohodaDocs, results);
  results.Messages.push_back("SKIP - POHODA login test (requires manual verification)");
}

}  // namespace

TestResults testInstanceConfig(const config::TInstance& instance, int loginTimeoutSeconds) {
  TestResults results;
  const std::shared_ptr<ConnectionPool> pool = checkDatabase(instance, loginTimeoutSeconds, results);
  checkProgram(instance, results);
  // Closing marks the pool closed and drops its idle connections before the results are returned.
  if (pool) pool->Close();
  return results;
}

TestResults testInstanceConfigWithoutDatabase(const config::TInstance& instance, std::string_view reason) {
  TestResults results;
  results.Messages.push_back("FAIL - MSSQL connection: " + std::string(reason));
  checkProgram(instance, results);
  return results;
}

TestResults testInstanceConfig(const config::TInstance& instance) {
  // Uses the default login time-out `kLoginTimeoutSeconds`.
  return testInstanceConfig(instance, kLoginTimeoutSeconds);
}

}  // namespace varlo::agent
