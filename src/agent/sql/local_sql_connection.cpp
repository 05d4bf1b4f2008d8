/*
 * Keeps every console connection in one process-wide list guarded by a mutex: the constructor adds
 * the shared SqlConnection and the destructor removes it before closing it. CancelLocalStatements
 * copies the list under the lock, sends every cancel, and only then waits for each against one
 * shared deadline, so a slow connection does not delay the cancels of the others. The console's
 * time limit is held in an atomic as a count of milliseconds, so any thread may read or change it.
 */
#include "agent/sql/local_sql_connection.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace varlo::agent {
namespace {

struct LocalList {
  std::mutex mu;
  // Shared pointers, so a cancel that has already copied the list keeps each SqlConnection alive
  // even if its LocalSqlConnection is destroyed meanwhile.
  std::vector<std::shared_ptr<SqlConnection>> open;
};

LocalList& localList() {
  static LocalList list;
  return list;
}

}  // namespace

LocalSqlConnection::LocalSqlConnection(SqlConnection sql) : sql_(std::make_shared<SqlConnection>(std::move(sql))) {
  auto& list = localList();
  std::lock_guard lock(list.mu);
  list.open.push_back(sql_);
}

LocalSqlConnection::~LocalSqlConnection() {
  {
    auto& list = localList();
    std::lock_guard lock(list.mu);
    // Taken off the list before Close, so a stop that starts later no longer finds a connection
    // that is being closed.
    std::erase(list.open, sql_);
  }
  (void)sql_->Close();
}

Result<std::unique_ptr<LocalSqlConnection>> CreateLocalSqlConnection(const config::TInstance& instance,
                                                                     std::chrono::milliseconds timeLimit,
                                                                     int loginTimeoutSeconds) {
  auto sql = CreateSqlConnection(instance, loginTimeoutSeconds);
  if (!sql) return std::unexpected(sql.error());
  sql->SetTimeLimit(timeLimit);
  return std::make_unique<LocalSqlConnection>(std::move(*sql));
}

namespace {
// A plain count rather than a duration, so that it fits in an atomic; a test may change it while
// other threads read it.
std::atomic<std::int64_t> consoleLimitMillis{kConsoleSqlTimeLimit.count()};
}  // namespace

void SetConsoleSqlTimeLimit(std::chrono::milliseconds limit) { consoleLimitMillis = limit.count(); }

std::chrono::milliseconds ConsoleSqlTimeLimit() { return std::chrono::milliseconds(consoleLimitMillis.load()); }

Result<std::unique_ptr<LocalSqlConnection>> CreateLocalSqlConnection(const config::TInstance& instance) {
  return CreateLocalSqlConnection(instance, ConsoleSqlTimeLimit());
}

void CancelLocalStatements(const std::string& reason) {
  CancelLocalStatements(reason, RunningStatements::DeadlineAfter(ConnectionPool::kCancelWait));
}

void CancelLocalStatements(const std::string& reason, std::chrono::steady_clock::time_point until) {
  std::vector<std::shared_ptr<SqlConnection>> open;
  {
    auto& list = localList();
    std::lock_guard lock(list.mu);
    open = list.open;
  }
  // All cancelled first, then waited for by one deadline: one after
  // another would add up their waits.
  for (const auto& sql : open) sql->BeginCancel(reason);
  for (const auto& sql : open) (void)sql->AwaitCancelled(until);
}

std::size_t OpenLocalConnections() {
  auto& list = localList();
  std::lock_guard lock(list.mu);
  return list.open.size();
}

}  // namespace varlo::agent
