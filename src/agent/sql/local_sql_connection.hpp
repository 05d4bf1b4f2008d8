#pragma once
// The console's own database connections (the companies page, the editor's
// test, the diagnostics checks), listed while open so that a stop reaches
// their statements as it reaches the instances'.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "agent/sql/sql_connection.hpp"
#include "base/result.hpp"
#include "config/records.hpp"

namespace varlo::agent {

// A connection for statements the agent runs for its own console (the
// companies page, the diagnostics checks) rather than for the central
// server: its statements end by kConsoleSqlTimeLimit (or a shorter limit of
// the caller's), and it is listed while open so that a stop cancels its
// statements like the instances' (CancelLocalStatements). Closed when it
// goes out of scope.
class LocalSqlConnection {
 public:
  explicit LocalSqlConnection(SqlConnection sql);
  ~LocalSqlConnection();
  LocalSqlConnection(LocalSqlConnection&&) = delete;
  LocalSqlConnection& operator=(LocalSqlConnection&&) = delete;
  const SqlConnection& operator*() const { return *sql_; }
  const SqlConnection* operator->() const { return sql_.get(); }
  SqlConnection& get() { return *sql_; }

 private:
  std::shared_ptr<SqlConnection> sql_;
};
// CreateSqlConnection for the console, listed at once and limited to
// `timeLimit`.
[[nodiscard]] Result<std::unique_ptr<LocalSqlConnection>> CreateLocalSqlConnection(
    const config::TInstance& instance, std::chrono::milliseconds timeLimit, int loginTimeoutSeconds = kLoginTimeoutSeconds);
// With the console's limit (ConsoleSqlTimeLimit).
[[nodiscard]] Result<std::unique_ptr<LocalSqlConnection>> CreateLocalSqlConnection(const config::TInstance& instance);
// The console's limit: kConsoleSqlTimeLimit unless a test sets another.
void SetConsoleSqlTimeLimit(std::chrono::milliseconds limit);
std::chrono::milliseconds ConsoleSqlTimeLimit();
// Cancels the statements of every open local connection (each fails with
// `reason`); returns once they have returned, or after
// ConnectionPool::kCancelWait. Connections opened afterwards work again.
void CancelLocalStatements(const std::string& reason);
// The same, waiting for the cancelled calls no later than `until`.
void CancelLocalStatements(const std::string& reason, std::chrono::steady_clock::time_point until);
// How many local connections are open now.
std::size_t OpenLocalConnections();

}  // namespace varlo::agent
