/*
 * Wraps the ODBC C API in types that each own one handle and free it in their destructor. A driver
 * error becomes one message through ReadDiagnostics, which reads up to 32 diagnostic records,
 * strips the leading bracketed tags, appends the SQLSTATE, drops repeated lines and joins the rest
 * with "; ". Any record whose SQLSTATE starts with 08 marks the connection as lost;
 * Statement::Allocate then marks the connection broken, and usable() reports false for it from
 * then on.
 */
#include "agent/sql/odbc.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace varlo::agent::odbc {
namespace {

// "[FreeTDS][SQL Server]Invalid object name 'x'." -> "Invalid object name 'x'."
std::string withoutTags(std::string text) {
  std::size_t start = 0;
  // Each leading "[...]" tag is skipped in turn; an unclosed "[" stops the skipping, so the text
  // is kept from that point instead of being lost.
  while (start < text.size() && text[start] == '[') {
    const std::size_t close = text.find(']', start);
    if (close == std::string::npos) break;
    start = close + 1;
  }
  return text.substr(start);
}

}  // namespace

std::string DiagnosticText(std::string_view text, std::string_view sqlState) {
  std::string out(text);
  if (!sqlState.empty()) {
    out += " (SQLSTATE ";
    out += sqlState;
    out += ')';
  }
  return out;
}

Diagnostics ReadDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle) {
  Diagnostics out;
  std::vector<std::string> records;
  // A driver keeps a bounded list; the bound keeps a misbehaving one from
  // looping.
  for (SQLSMALLINT record = 1; record <= 32; ++record) {
    std::string sqlState;
    std::string text;
    if (!DiagnosticRecord(handleType, handle, record, sqlState, &text)) break;
    // Class 08 is a connection exception: a record of that class marks the link lost, whether or
    // not it is the first record.
    if (sqlState.rfind("08", 0) == 0) out.connectionLost = true;
    if (record == 1) out.sqlState = sqlState;
    std::string line = DiagnosticText(withoutTags(std::move(text)), sqlState);
    if (std::find(records.begin(), records.end(), line) == records.end()) records.push_back(std::move(line));
  }
  for (const auto& line : records) {
    if (!out.message.empty()) out.message += "; ";
    out.message += line;
  }
  // Keeps the error text non-empty when the driver returned no record at all, because the very
  // first DiagnosticRecord call failed.
  if (out.message.empty()) out.message = "unknown database driver error";
  return out;
}

Error StatementError(SQLHSTMT stmt) { return Error{ReadDiagnostics(SQL_HANDLE_STMT, stmt).message}; }

Result<std::shared_ptr<Environment>> Environment::Create() {
  SQLHENV env = SQL_NULL_HENV;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
    return Fail("cannot allocate an ODBC environment");
  }
  // ODBC 3 behaviour has to be set on the environment before connection handles can be allocated
  // from it.
  const SQLRETURN rc =
      SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  if (!SQL_SUCCEEDED(rc)) {
    Diagnostics diag = ReadDiagnostics(SQL_HANDLE_ENV, env);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return Fail(diag.message);
  }
  return std::shared_ptr<Environment>(new Environment(env));
}

Environment::~Environment() { SQLFreeHandle(SQL_HANDLE_ENV, env_); }

Result<std::unique_ptr<Connection>> Connection::Open(std::shared_ptr<Environment> env,
                                                     const std::string& connectionString,
                                                     int loginTimeoutSeconds) {
  SQLHDBC dbc = SQL_NULL_HDBC;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env->handle(), &dbc))) {
    return Fail(ReadDiagnostics(SQL_HANDLE_ENV, env->handle()).message);
  }
  std::unique_ptr<Connection> connection(new Connection(std::move(env), dbc));
  // The login timeout is a connect-time attribute, so it must be set before DriverConnect.
  SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT,
                    reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(loginTimeoutSeconds)), 0);
  const SQLRETURN rc = DriverConnect(dbc, connectionString);
  if (!SQL_SUCCEEDED(rc)) {
    Diagnostics diag = ReadDiagnostics(SQL_HANDLE_DBC, dbc);
    // Never connected: nothing to disconnect, only the handle to free.
    connection->dbc_ = SQL_NULL_HDBC;
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    return Fail(diag.message);
  }
  return connection;
}

Connection::~Connection() {
  if (dbc_ == SQL_NULL_HDBC) return;
  SQLDisconnect(dbc_);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
}

bool Connection::usable() const { return !broken_ && !dead(); }

bool Connection::dead() const {
  SQLUINTEGER state = SQL_CD_FALSE;
  const SQLRETURN rc = SQLGetConnectAttr(dbc_, SQL_ATTR_CONNECTION_DEAD, &state, 0, nullptr);
  // A driver that does not support the attribute fails the call, and the connection then counts as
  // alive.
  return SQL_SUCCEEDED(rc) && state == SQL_CD_TRUE;
}

std::string Connection::currentDatabase() const { return CurrentCatalog(dbc_); }

Result<Statement> Statement::Allocate(Connection& connection) {
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, connection.handle(), &stmt))) {
    Diagnostics diag = ReadDiagnostics(SQL_HANDLE_DBC, connection.handle());
    if (diag.connectionLost) connection.markBroken();
    return Fail(diag.message);
  }
  return Statement(stmt);
}

void Statement::SetQueryTimeout(std::chrono::milliseconds limit) const {
  if (limit <= std::chrono::milliseconds::zero()) return;
  // Rounded up to whole seconds and capped at kMostQueryTimeout: 1500 ms gives 2 seconds and 1 ms
  // gives 1. A zero or negative limit sets nothing, so the driver's default stays.
  const auto seconds = std::min<std::int64_t>((limit.count() + 999) / 1000, kMostQueryTimeout.count());
  // Not every driver takes it; the agent's own cancel does not depend on it.
  SQLSetStmtAttr(stmt_, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(seconds)), 0);
}

Statement::~Statement() {
  if (stmt_ == SQL_NULL_HSTMT) return;
  SQLFreeStmt(stmt_, SQL_CLOSE);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
}

}  // namespace varlo::agent::odbc
