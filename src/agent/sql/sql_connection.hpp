#pragma once
// The agent's handle to the SQL Server databases of one instance: a pool of
// connections shared by every task that runs SQL for the instance, and the
// expansion of the placeholders "##" (the instance's database prefix) and
// "#sys_" (the system database's "dbo" schema) in every statement.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/sql/connection_pool.hpp"
#include "agent/sql/connection_string.hpp"
#include "agent/sql/read_guard.hpp"
#include "agent/sql/row_json.hpp"
#include "agent/sql/row_reader.hpp"
#include "agent/sql/running_statements.hpp"
#include "base/result.hpp"
#include "config/records.hpp"

namespace varlo::agent {

// How long connecting and logging in may take before it fails: bounds how
// long a dead or silent host can hold CreateSqlConnection and the
// configuration test. Statements have limits of their own (below).
inline constexpr int kLoginTimeoutSeconds = 15;

// The time limit of the central server's statements unless the deployment
// setting "sql_time_limit_seconds" says otherwise; zero means none.
inline constexpr std::chrono::milliseconds kDefaultSqlTimeLimit{std::chrono::seconds(600)};
// The time limit of the statements the console runs itself (the
// configuration test, the companies page, the diagnostics checks): a person
// waits for their answer.
inline constexpr std::chrono::milliseconds kConsoleSqlTimeLimit{std::chrono::seconds(15)};

// What a statement ended by its time limit fails with (after "query failed: "
// or "exec failed: "): "the statement was cancelled at the agent's time limit
// of <n> seconds".
std::string TimeLimitReason(std::chrono::milliseconds limit);
// The limit given to the instances' connections as they start (the
// deployment setting); kDefaultSqlTimeLimit until set.
void SetSqlTimeLimit(std::chrono::milliseconds limit);
std::chrono::milliseconds SqlTimeLimit();
// "600 s", or "none" for no limit.
std::string SqlTimeLimitText(std::chrono::milliseconds limit);

class SqlConnection {
 public:
  // The first row, or std::nullopt when there is none (and no error).
  // Fails with "query failed: <cause>".
  [[nodiscard]] Result<std::optional<Row>> One(std::string_view query) const;
  // Every row, or std::nullopt (not an empty list) when there are none.
  // Fails with "query failed: <cause>".
  [[nodiscard]] Result<std::optional<std::vector<Row>>> Many(std::string_view query) const;
  // Like Many, but hands each row to `sink` as soon as it is read instead of
  // collecting them; an error from `sink` stops the query (the rest of the
  // result is cancelled) and is returned unchanged. True when there was at
  // least one row.
  [[nodiscard]] Result<bool> ManyEach(std::string_view query, const RowSink& sink) const;
  // Like ManyEach, with each row handed on as the JSON text of its row
  // object (the same bytes the JSON writer makes of it), written from the
  // driver's buffers without building the object.
  [[nodiscard]] Result<bool> ManyEachJson(std::string_view query, const RowJsonSink& sink) const;
  // Runs a statement; the number of affected rows is not reported.
  // Fails with "exec failed: <cause>".
  [[nodiscard]] Status Exec(std::string_view statement) const;
  // Closes the pool: idle connections now, busy ones when their statement
  // ends. Statements started afterwards fail.
  [[nodiscard]] Status Close() const;
  // Closes the pool and cancels the statements running on it: each fails
  // with "query failed: <reason>" or "exec failed: <reason>", and so does
  // every statement started afterwards. Returns once the cancelled calls
  // have returned (or after ConnectionPool::kCancelWait).
  void CancelRunning(const std::string& reason) const;
  // CancelRunning in two halves, so that one thread cancels many
  // connections and waits for all of them by one deadline: the first closes
  // the pool and sends the cancels, the second waits for the cancelled calls
  // (false when one was still under way at `until`). A caller waiting for a
  // cancelled statement is answered within RunningStatements::kGrace of the
  // cancel whatever the driver does.
  void BeginCancel(const std::string& reason) const;
  bool AwaitCancelled(std::chrono::steady_clock::time_point until) const;
  // Every statement run from now on is cancelled at the server once it has
  // run for `limit` (zero: no limit), fails with TimeLimitReason, and its
  // connection is dropped rather than pooled. Set before the connection is
  // shared.
  void SetTimeLimit(std::chrono::milliseconds limit) { timeLimit_ = limit; }
  std::chrono::milliseconds timeLimit() const { return timeLimit_; }
  // Reports whether the server could be reached (ConnectionPool).
  void ObserveReachability(ConnectionPool::ReachabilityObserver observer) const {
    db_->ObserveReachability(std::move(observer));
  }

  // The same connection (the same pool), whose statements each run inside a
  // transaction that the agent rolls back afterwards (ReadGuard): for the
  // reads of a read-only instance. `onEscape` is told of a batch that ended
  // the transaction itself; its call fails and its connection is discarded.
  SqlConnection WithReadGuard(GuardEscapeObserver onEscape) const;
  bool readGuarded() const { return guard_ != nullptr; }
  // The pool, for checks that need one login session for several batches.
  const std::shared_ptr<ConnectionPool>& pool() const { return db_; }

  // "##" -> prefix, then "#sys_" -> prefix + "_sys.dbo.", then the blanks and
  // line breaks at both ends removed.
  std::string normalize(std::string_view query) const;

  // Runs a query that is already complete, without expanding placeholders.
  [[nodiscard]] Result<std::optional<Row>> oneExpanded(std::string_view query) const;

  const std::string& prefix() const { return prefix_; }
  const std::string& dbSys() const { return dbSys_; }
  // The ODBC driver the connections are made with.
  const std::string& driverName() const { return driverName_; }

 private:
  friend Result<SqlConnection> CreateSqlConnection(const config::TInstance&, int, ConnectionPool::Clock);
  // What a statement's work needs of the connection, copied: the work may
  // outlive it.
  struct Statement {
    std::string database;
    std::chrono::milliseconds timeLimit;
    // A read-guarded connection's guard (null for a plain one).
    std::shared_ptr<const ReadGuard> guard;
  };
  // Runs `work` (pool, facts, task) on a statement thread, its caller
  // answered by the time limit plus RunningStatements::kGrace, or kGrace
  // after a cancel, whatever the driver does; `step` heads the failure then,
  // `kind` names the work in the log.
  template <class T, class Work>
  Result<T> bounded(std::string_view step, std::string_view kind, Work work) const;

  SqlConnection(std::shared_ptr<ConnectionPool> db, std::string prefix, std::string driverName)
      : db_(std::move(db)), prefix_(std::move(prefix)), dbSys_(prefix_ + "_sys"), driverName_(std::move(driverName)) {}

  std::shared_ptr<ConnectionPool> db_;
  std::string prefix_;
  std::string dbSys_;
  std::string driverName_;
  std::chrono::milliseconds timeLimit_{0};
  std::shared_ptr<const ReadGuard> guard_;
};

// The SQL Server driver named by the deployment settings, used instead of
// the agent's own choice among the installed drivers; empty: none named.
void SetConfiguredSqlDriver(std::string name);

// A pool for an instance's databases, not yet connected, and the driver it
// connects with: the driver built in, or else the configured one or the
// first installed of kPreferredDrivers.
struct InstancePool {
  std::shared_ptr<ConnectionPool> pool;
  SqlDriver driver;
};
[[nodiscard]] Result<InstancePool> OpenInstancePool(const config::TInstance& instance, int loginTimeoutSeconds,
                                                    ConnectionPool::Clock clock = {});

// Opens the pool for an instance's databases (the initial database is the
// system database) and checks that a connection can be made. Fails with
// "failed to open database connection: <cause>" or
// "failed to ping database: <cause>". `clock` measures how long pooled
// connections lie idle (see ConnectionPool); the steady clock by default.
[[nodiscard]] Result<SqlConnection> CreateSqlConnection(const config::TInstance& instance,
                                                        int loginTimeoutSeconds = kLoginTimeoutSeconds,
                                                        ConnectionPool::Clock clock = {});

// Replaces every non-overlapping occurrence of `from`, left to right.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);

// "##" -> prefix, then "#sys_" -> prefix + "_sys.dbo." (no trimming).
std::string expandPlaceholders(std::string_view text, std::string_view prefix);

}  // namespace varlo::agent
