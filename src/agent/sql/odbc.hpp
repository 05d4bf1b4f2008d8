#pragma once
// A thin RAII layer over ODBC: environment, connection and statement handles
// that free themselves, and the diagnostics of a failed call as an error.
#ifdef _WIN32
#include <windows.h>  // Windows' ODBC headers build on its types
#endif
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace varlo::agent::odbc {

// SQL Server's own type codes, reported by its drivers for the newer
// date and time types and not declared by every driver manager's headers.
inline constexpr SQLSMALLINT kSqlSsTime2 = -154;
inline constexpr SQLSMALLINT kSqlSsTimestampOffset = -155;

// The outcome of a failed call: the message to report and whether the
// connection it ran on can no longer be trusted.
struct Diagnostics {
  std::string message;
  std::string sqlState;  // the first record's
  bool connectionLost = false;
};

// Reads the diagnostic records of a handle after a failed call. Every record
// counts: the driver often puts its generic text first ("Unable to connect to
// data source") and the cause after it ("Unknown host machine name."). Each
// record's text, without the driver's "[vendor][component]" tags, is followed
// by its SQLSTATE in parentheses; records are joined with "; " and repeated
// ones are left out. A communication-link SQLSTATE (class 08) marks the
// connection as lost.
Diagnostics ReadDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle);

// One record's text as ReadDiagnostics writes it: "<text> (SQLSTATE <state>)".
std::string DiagnosticText(std::string_view text, std::string_view sqlState);

// The error of a failed call on a statement: its diagnostics' text.
Error StatementError(SQLHSTMT stmt);

// One ODBC environment (ODBC 3 behaviour); shared by every connection made
// from it, which keep it alive.
class Environment {
 public:
  [[nodiscard]] static Result<std::shared_ptr<Environment>> Create();
  ~Environment();
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;
  SQLHENV handle() const { return env_; }

 private:
  explicit Environment(SQLHENV env) : env_(env) {}
  SQLHENV env_;
};

// One open connection to the server.
class Connection {
 public:
  // Connects with a complete ODBC connection string. `loginTimeoutSeconds`
  // bounds the connection and login; statements run without a time limit.
  [[nodiscard]] static Result<std::unique_ptr<Connection>> Open(std::shared_ptr<Environment> env,
                                                              const std::string& connectionString,
                                                              int loginTimeoutSeconds);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  SQLHDBC handle() const { return dbc_; }
  // False once the driver knows the link is broken, or after a statement on
  // it failed with a communication error, or once it was marked for dropping.
  bool usable() const;
  // The driver's own view: the link is known to be dead.
  bool dead() const;
  void markBroken() { broken_ = true; }
  // The connection's current database as the driver tracks it (no round trip);
  // empty when the driver does not tell.
  std::string currentDatabase() const;

  // When the connection was last given back to its pool.
  std::chrono::steady_clock::time_point idleSince() const { return idleSince_; }
  void setIdleSince(std::chrono::steady_clock::time_point at) { idleSince_ = at; }

 private:
  Connection(std::shared_ptr<Environment> env, SQLHDBC dbc) : env_(std::move(env)), dbc_(dbc) {}
  std::shared_ptr<Environment> env_;
  SQLHDBC dbc_;
  bool broken_ = false;
  std::chrono::steady_clock::time_point idleSince_{};
};

// One statement on a connection; closes its cursor and frees itself.
class Statement {
 public:
  [[nodiscard]] static Result<Statement> Allocate(Connection& connection);
  ~Statement();
  Statement(Statement&& other) noexcept : stmt_(other.stmt_) { other.stmt_ = SQL_NULL_HSTMT; }
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;

  SQLHSTMT handle() const { return stmt_; }
  Diagnostics diagnostics() const { return ReadDiagnostics(SQL_HANDLE_STMT, stmt_); }
  // The driver's own query time-out (SQL_ATTR_QUERY_TIMEOUT), in whole
  // seconds rounded up, capped at kMostQueryTimeout; none for zero. A
  // backstop behind the agent's own cancel: a driver that honours it gives
  // a call back even when the server never acknowledges a cancel.
  void SetQueryTimeout(std::chrono::milliseconds limit) const;
  static constexpr std::chrono::seconds kMostQueryTimeout{std::chrono::hours(24 * 365)};

 private:
  explicit Statement(SQLHSTMT stmt) : stmt_(stmt) {}
  SQLHSTMT stmt_;
};

// The calls that carry text. Texts are UTF-8 on this side; on Windows they
// go through the wide (UTF-16) calls, so that nothing passes through the
// machine's ANSI code page (odbc_text_wide.cpp); elsewhere through the narrow
// calls, with the driver told to use UTF-8 (odbc_text_narrow.cpp).

// Sends `text` to the server as one batch (SQLExecDirect).
SQLRETURN ExecDirect(SQLHSTMT stmt, std::string_view text);
// Connects with a complete connection string, without prompting
// (SQLDriverConnect).
SQLRETURN DriverConnect(SQLHDBC dbc, std::string_view connectionString);
// A result column's name, SQL type, size and scale (SQLDescribeCol).
SQLRETURN DescribeColumn(SQLHSTMT stmt, SQLUSMALLINT column, std::string& name, SQLSMALLINT& sqlType,
                         SQLULEN& size, SQLSMALLINT& scale);
// Diagnostic record `record` (from 1) of a handle: its SQLSTATE and message
// text. False when there is no such record (SQLGetDiagRec).
bool DiagnosticRecord(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT record, std::string& sqlState,
                      std::string* text);
// The connection's current database as the driver tracks it (no round trip);
// empty when the driver does not tell (SQLGetConnectAttr).
std::string CurrentCatalog(SQLHDBC dbc);
// The names of the drivers the driver manager knows (SQLDrivers).
std::vector<std::string> InstalledDrivers(SQLHENV env);

}  // namespace varlo::agent::odbc
