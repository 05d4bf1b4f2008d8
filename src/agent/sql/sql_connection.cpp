#include "agent/sql/sql_connection.hpp"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>
#include <optional>

#include "agent/sql/read_guard.hpp"
#include "agent/sql/session_effects.hpp"
#include "agent/sql/session_reset.hpp"
#include "agent/sql/text_trim.hpp"
#include "config/log.hpp"

namespace varlo::agent {
namespace {

// A statement executed on a borrowed connection, its calls that wait for the
// server made through the pool's registry of running statements. When it
// ends, the statement is freed first, then the session is cleaned of what
// the statement may have left on it, then the connection goes back to the
// pool. A connection whose statement was cancelled is not reused: what the
// server made of the cancelled batch is not known.
class Execution {
 public:
  Execution(RunningStatements& running, ConnectionPool::Lease lease, odbc::Statement stmt, TrackedStatement tracked,
            SessionEffects effects, const std::string& database, const ReadGuard* guard = nullptr)
      : running_(&running),
        lease_(std::move(lease)),
        stmt_(std::move(stmt)),
        tracked_(std::move(tracked)),
        effects_(effects),
        database_(database),
        guard_(guard) {}
  Execution(Execution&& other) noexcept
      : running_(other.running_),
        lease_(std::move(other.lease_)),
        stmt_(std::move(other.stmt_)),
        tracked_(std::move(other.tracked_)),
        effects_(other.effects_),
        database_(other.database_),
        guard_(other.guard_) {
    other.stmt_.reset();
  }
  ~Execution() {
    if (!stmt_) return;  // moved from
    if (tracked_.cancelled()) lease_->markBroken();
    stmt_.reset();
    RestoreSession(*lease_, *running_, effects_, database_);
  }
  const odbc::Statement& stmt() const { return *stmt_; }
  TrackedStatement& tracked() { return tracked_; }

  // `outcome` unless the statement was cancelled: then the cancel's reason,
  // after `step`, since whatever the driver answered is incomplete.
  template <class T>
  Result<T> settle(Result<T> outcome, std::string_view step) {
    if (tracked_.cancelled()) return Fail(std::string(step) + ": " + tracked_.reason());
    if (guard_ != nullptr && outcome) {
      if (auto st = endGuard(); !st) return Wrap(step, st.error());
    }
    return outcome;
  }

 private:
  RunningStatements* running_;
  ConnectionPool::Lease lease_;
  std::optional<odbc::Statement> stmt_;
  TrackedStatement tracked_;
  SessionEffects effects_;
  const std::string& database_;
  const ReadGuard* guard_;

  // The read of a guarded connection is over: its cursor is closed (rows
  // not read are dropped) and the guard's transaction checked and rolled
  // back. A batch that escaped the guard costs its connection.
  Status endGuard() {
    (void)tracked_.Call([&] { return SQLFreeStmt(stmt_->handle(), SQL_CLOSE); });
    auto st = EndReadGuard(*lease_, *running_);
    if (!st) {
      lease_->markBroken();
      if (st.error().message == kGuardEscapedError) {
        config::Log("read-only guard escaped on", database_, "- the connection is discarded");
        if (guard_->onEscape) guard_->onEscape(st.error().message);
      }
    }
    return st;
  }
};

// Whether a failure means the connection itself is gone: a communication-link
// SQLSTATE, or the driver knowing the link is dead (FreeTDS reports a dead
// socket as HY000 "Unknown error" and marks the connection dead).
bool connectionLost(const odbc::Diagnostics& diag, const odbc::Connection& connection) {
  return diag.connectionLost || connection.dead();
}

// Runs `sql` on a borrowed connection, sending it to the server at most once.
// A connection found broken before anything was sent is replaced (the pool
// probes connections that lay idle, so the first statement after a server
// restart does not meet a dead one). A statement whose connection is lost
// once it was sent is not sent again: the server may have received and run
// it, so the failure says that it may or may not have been applied.
struct Borrowed {
  ConnectionPool::Lease lease;
  odbc::Statement stmt;
};

// A connection with a statement allocated on it. A connection found broken
// on the way is replaced: nothing has been sent on it yet.
Result<Borrowed> borrow(ConnectionPool& pool, bool fresh = false) {
  auto lease = fresh ? pool.AcquireNew() : pool.Acquire();
  if (!lease) return std::unexpected(lease.error());
  auto stmt = odbc::Statement::Allocate(**lease);
  if (!stmt) {
    if (fresh || (*lease)->usable()) return std::unexpected(stmt.error());
    pool.DropIdle();
    return borrow(pool, true);
  }
  return Borrowed{std::move(*lease), std::move(*stmt)};
}

// A statement past its time limit is cancelled at the server by the pool's
// registry; its connection is then dropped like that of any cancelled one.
Result<Execution> execute(ConnectionPool& pool, std::string_view sql, const std::string& database,
                          std::chrono::milliseconds timeLimit, const ReadGuard* guard = nullptr) {
  SessionEffects effects = ScanSessionEffects(sql);
  // A guarded read opens a transaction that a failed read leaves open: the
  // session's clean-up rolls it back.
  if (guard != nullptr) effects.transaction = true;
  auto borrowed = borrow(pool);
  if (!borrowed) return std::unexpected(borrowed.error());
  auto& [lease, stmt] = *borrowed;
  if (guard != nullptr) {
    if (auto st = BeginReadGuard(*lease, pool.running()); !st) {
      lease->markBroken();
      return std::unexpected(st.error());
    }
  }
  // The limit counts from when the batch is sent: borrowing is bounded by
  // the login time-out and the probe's own limit.
  TrackedStatement tracked(pool.running(), stmt.handle(), RunningStatements::DeadlineAfter(timeLimit),
                           TimeLimitReason(timeLimit));
  // The driver's own time-out a grace later: the agent's cancel comes
  // first, this one only when that cancel is never acknowledged.
  if (timeLimit > std::chrono::milliseconds::zero()) {
    stmt.SetQueryTimeout(std::min<std::chrono::milliseconds>(
        timeLimit, odbc::Statement::kMostQueryTimeout) + RunningStatements::kGrace);
  }
  const SQLRETURN rc = tracked.ExecDirect(sql);
  if (tracked.cancelled()) {
    std::string reason = tracked.reason();
    // Freed, and its connection dropped, before the failure is reported.
    Execution cancelled(pool.running(), std::move(lease), std::move(stmt), std::move(tracked), effects, database, guard);
    return Fail(std::move(reason));
  }
  if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) {
    return Execution(pool.running(), std::move(lease), std::move(stmt), std::move(tracked), effects, database, guard);
  }
  odbc::Diagnostics diag = stmt.diagnostics();
  if (connectionLost(diag, *lease)) {
    lease->markBroken();
    // The other idle connections went with the server most likely.
    pool.DropIdle();
    pool.NoteConnectionLost(diag.message);
    return Fail("the connection was lost after the statement was sent, so it may or may not have been applied: " +
                diag.message);
  }
  // The statement failed but may have changed the session before it did.
  Execution failed(pool.running(), std::move(lease), std::move(stmt), std::move(tracked), effects, database, guard);
  return Fail(diag.message);
}

// Moves past leading results that have no columns (row counts of earlier
// statements of the batch). False when no result with columns follows.
Result<bool> toFirstRowSet(TrackedStatement& stmt) {
  for (;;) {
    SQLSMALLINT columns = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(stmt.handle(), &columns))) {
      return Fail(odbc::ReadDiagnostics(SQL_HANDLE_STMT, stmt.handle()).message);
    }
    if (columns > 0) return true;
    const SQLRETURN rc = stmt.MoreResults();
    if (rc == SQL_NO_DATA) return false;
    if (!SQL_SUCCEEDED(rc)) return Fail(odbc::ReadDiagnostics(SQL_HANDLE_STMT, stmt.handle()).message);
  }
}

// Reads the rest of the batch for the error one of its statements reports.
Status drainResults(TrackedStatement& stmt) {
  for (;;) {
    const SQLRETURN rc = stmt.MoreResults();
    if (rc == SQL_NO_DATA) return Ok();
    if (!SQL_SUCCEEDED(rc)) return Fail(odbc::ReadDiagnostics(SQL_HANDLE_STMT, stmt.handle()).message);
  }
}

// What a row sink of a caller that stopped waiting is told instead.
constexpr const char* kCallerGone = "the caller stopped waiting for the statement";

// The results of an executed statement, read in the ways of One, Many,
// ManyEach and ManyEachJson.
Result<std::optional<Row>> firstRow(Execution& run) {
  TrackedStatement& stmt = run.tracked();
  auto hasRows = toFirstRowSet(stmt);
  if (!hasRows) return std::unexpected(hasRows.error());
  if (!*hasRows) return std::optional<Row>();
  auto columns = describeColumns(stmt.handle());
  if (!columns) return std::unexpected(columns.error());
  const SQLRETURN rc = stmt.Fetch();
  if (rc == SQL_NO_DATA) {
    auto drained = drainResults(stmt);
    if (!drained) return std::unexpected(drained.error());
    return std::optional<Row>();
  }
  if (!SQL_SUCCEEDED(rc)) return Fail(run.stmt().diagnostics().message);
  // Rows after the first are dropped when the statement is freed.
  auto row = scanRow(stmt.handle(), *columns);
  if (!row) return std::unexpected(row.error());
  return std::optional<Row>(std::move(*row));
}

Result<std::optional<std::vector<Row>>> everyRow(Execution& run) {
  auto hasRows = toFirstRowSet(run.tracked());
  if (!hasRows) return std::unexpected(hasRows.error());
  if (!*hasRows) return std::optional<std::vector<Row>>();
  return scanRows(run.tracked());
}

Result<bool> eachRow(Execution& run, const RowSink& sink) {
  auto hasRows = toFirstRowSet(run.tracked());
  if (!hasRows) return std::unexpected(hasRows.error());
  if (!*hasRows) return false;
  return scanEach(run.tracked(), sink);
}

Result<bool> eachRowJson(Execution& run, const RowJsonSink& sink) {
  auto hasRows = toFirstRowSet(run.tracked());
  if (!hasRows) return std::unexpected(hasRows.error());
  if (!*hasRows) return false;
  return scanEachJson(run.tracked(), sink);
}

}  // namespace

namespace {
// Whole seconds as they are; a fraction (only tests set one) with up to
// three significant digits.
std::string secondsOf(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000);
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", static_cast<double>(limit.count()) / 1000.0);
  return text;
}
}  // namespace

std::string TimeLimitReason(std::chrono::milliseconds limit) {
  const std::string seconds = secondsOf(limit);
  return "the statement was cancelled at the agent's time limit of " + seconds +
         (seconds == "1" ? " second" : " seconds");
}

namespace {
std::mutex sqlTimeLimitMu;
std::chrono::milliseconds& sqlTimeLimit() {
  static std::chrono::milliseconds limit = kDefaultSqlTimeLimit;
  return limit;
}
}  // namespace

void SetSqlTimeLimit(std::chrono::milliseconds limit) {
  std::lock_guard lock(sqlTimeLimitMu);
  sqlTimeLimit() = limit;
}

std::chrono::milliseconds SqlTimeLimit() {
  std::lock_guard lock(sqlTimeLimitMu);
  return sqlTimeLimit();
}

std::string SqlTimeLimitText(std::chrono::milliseconds limit) {
  if (limit <= std::chrono::milliseconds::zero()) return "none";
  return secondsOf(limit) + " s";
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::string expandPlaceholders(std::string_view text, std::string_view prefix) {
  std::string out = replaceAll(text, "##", prefix);
  return replaceAll(out, "#sys_", std::string(prefix) + "_sys.dbo.");
}

std::string SqlConnection::normalize(std::string_view query) const {
  return std::string(trimSpace(expandPlaceholders(query, prefix_)));
}

Result<std::optional<Row>> SqlConnection::One(std::string_view query) const {
  return oneExpanded(normalize(query));
}

Result<std::optional<Row>> SqlConnection::oneExpanded(std::string_view query) const {
  return bounded<std::optional<Row>>(
      "query failed", "a query", [query = std::string(query)](ConnectionPool& pool, const Statement& s, StatementTask&) {
        auto run = execute(pool, query, s.database, s.timeLimit, s.guard.get());
        if (!run) return Result<std::optional<Row>>(Wrap("query failed", run.error()));
        return run->settle(firstRow(*run), "query failed");
      });
}

Result<std::optional<std::vector<Row>>> SqlConnection::Many(std::string_view query) const {
  using Rows = std::optional<std::vector<Row>>;
  return bounded<Rows>("query failed", "a query",
                       [query = normalize(query)](ConnectionPool& pool, const Statement& s, StatementTask&) {
                         auto run = execute(pool, query, s.database, s.timeLimit, s.guard.get());
                         if (!run) return Result<Rows>(Wrap("query failed", run.error()));
                         return run->settle(everyRow(*run), "query failed");
                       });
}

Result<bool> SqlConnection::ManyEach(std::string_view query, const RowSink& sink) const {
  return bounded<bool>("query failed", "a query",
                       [query = normalize(query), &sink](ConnectionPool& pool, const Statement& s, StatementTask& task) {
                         auto run = execute(pool, query, s.database, s.timeLimit, s.guard.get());
                         if (!run) return Result<bool>(Wrap("query failed", run.error()));
                         // The caller's sink only while the caller waits.
                         const RowSink handOver = [&](Row&& row) -> Status {
                           Status st = Ok();
                           if (!task.Deliver([&] { st = sink(std::move(row)); })) return Fail(kCallerGone);
                           return st;
                         };
                         return run->settle(eachRow(*run, handOver), "query failed");
                       });
}

Result<bool> SqlConnection::ManyEachJson(std::string_view query, const RowJsonSink& sink) const {
  return bounded<bool>("query failed", "a query",
                       [query = normalize(query), &sink](ConnectionPool& pool, const Statement& s, StatementTask& task) {
                         auto run = execute(pool, query, s.database, s.timeLimit, s.guard.get());
                         if (!run) return Result<bool>(Wrap("query failed", run.error()));
                         const RowJsonSink handOver = [&](std::string_view rowJson) -> Status {
                           Status st = Ok();
                           if (!task.Deliver([&] { st = sink(rowJson); })) return Fail(kCallerGone);
                           return st;
                         };
                         return run->settle(eachRowJson(*run, handOver), "query failed");
                       });
}

Status SqlConnection::Exec(std::string_view statement) const {
  return bounded<void>("exec failed", "a statement",
                       [statement = normalize(statement)](ConnectionPool& pool, const Statement& s, StatementTask&) {
                         auto run = execute(pool, statement, s.database, s.timeLimit, s.guard.get());
                         if (!run) return Status(Wrap("exec failed", run.error()));
                         auto drained = drainResults(run->tracked());
                         if (!drained) drained = Wrap("exec failed", drained.error());
                         return run->settle(std::move(drained), "exec failed");
                       });
}

template <class T, class Work>
Result<T> SqlConnection::bounded(std::string_view step, std::string_view kind, Work work) const {
  auto task = std::make_shared<StatementTask>();
  auto slot = std::make_shared<std::optional<Result<T>>>();
  const Statement facts{dbSys_, timeLimit_, guard_};
  const auto own = RunningStatements::DeadlineAfter(timeLimit_);
  const auto giveUpAt =
      own == RunningStatements::Deadline::max() ? own : RunningStatements::DeadlineAfter(RunningStatements::kGrace, own);
  RunningStatements& running = db_->running();
  // The work keeps the pool alive and owns its copies: it may outlive the
  // caller when the driver does not give its call back.
  const bool done = running.RunBounded(
      task,
      [db = db_, task, slot, facts, work = std::move(work)] {
        Result<T> outcome = work(*db, facts, *task);
        task->Deliver([&] { *slot = std::move(outcome); });
      },
      giveUpAt, std::string(kind) + " on " + dbSys_);
  if (done && *slot) return std::move(**slot);
  if (running.Cancelled()) return Fail(std::string(step) + ": " + running.Reason());
  return Fail(std::string(step) + ": " + TimeLimitReason(timeLimit_));
}

SqlConnection SqlConnection::WithReadGuard(GuardEscapeObserver onEscape) const {
  SqlConnection guarded = *this;
  guarded.guard_ = std::make_shared<const ReadGuard>(ReadGuard{std::move(onEscape)});
  return guarded;
}

void SqlConnection::CancelRunning(const std::string& reason) const { db_->CancelRunning(reason); }

void SqlConnection::BeginCancel(const std::string& reason) const { db_->BeginCancel(reason); }

bool SqlConnection::AwaitCancelled(std::chrono::steady_clock::time_point until) const {
  return db_->running().AwaitCancelled(until);
}

Status SqlConnection::Close() const {
  db_->Close();
  return Ok();
}

namespace {

std::mutex configuredDriverMu;
std::string& configuredDriver() {
  static std::string name;
  return name;
}

}  // namespace

void SetConfiguredSqlDriver(std::string name) {
  std::lock_guard lock(configuredDriverMu);
  configuredDriver() = std::move(name);
}

Result<InstancePool> OpenInstancePool(const config::TInstance& instance, int loginTimeoutSeconds,
                                      ConnectionPool::Clock clock) {
  auto env = odbc::Environment::Create();
  if (!env) return std::unexpected(env.error());
  std::optional<SqlDriver> driver = BuiltInDriver();
  if (!driver) {
    std::string configured;
    {
      std::lock_guard lock(configuredDriverMu);
      configured = configuredDriver();
    }
    auto chosen = ChooseDriver(odbc::InstalledDrivers((*env)->handle()), configured);
    if (!chosen) return std::unexpected(chosen.error());
    driver = std::move(*chosen);
  }
  auto connectionString = odbcConnectionString(instance, *driver);
  if (!connectionString) return std::unexpected(connectionString.error());
  return InstancePool{
      ConnectionPool::Open(std::move(*env), std::move(*connectionString), loginTimeoutSeconds, std::move(clock)),
      std::move(*driver)};
}

Result<SqlConnection> CreateSqlConnection(const config::TInstance& instance, int loginTimeoutSeconds,
                                          ConnectionPool::Clock clock) {
  auto opened = OpenInstancePool(instance, loginTimeoutSeconds, std::move(clock));
  if (!opened) return Wrap("failed to open database connection", opened.error());
  if (auto ping = opened->pool->Ping(); !ping) return Wrap("failed to ping database", ping.error());
  return SqlConnection(std::move(opened->pool), instance.MssqlPrefix, std::move(opened->driver.name));
}

}  // namespace varlo::agent
