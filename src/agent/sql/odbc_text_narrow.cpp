// The text-carrying ODBC calls in their narrow form, for driver managers
// whose drivers are told to use UTF-8 (FreeTDS's ClientCharset).
#include <algorithm>
#include <array>

#include "agent/sql/odbc.hpp"

namespace varlo::agent::odbc {

// SQLExecDirect takes a non-const SQLCHAR pointer, so the text is copied into a string the call
// may point into. Its byte length goes along explicitly, so the view needs no terminator of its
// own.
SQLRETURN ExecDirect(SQLHSTMT stmt, std::string_view text) {
  std::string copy(text);
  return SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(copy.data()), static_cast<SQLINTEGER>(copy.size()));
}

SQLRETURN DriverConnect(SQLHDBC dbc, std::string_view connectionString) {
  std::string copy(connectionString);
  SQLSMALLINT outLength = 0;
  // There is no window handle and SQL_DRIVER_NOPROMPT is set, so the driver never opens a dialog.
  // No buffer is passed for the completed connection string; only its length is written, into
  // outLength, which nothing reads.
  return SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(copy.data()), static_cast<SQLSMALLINT>(copy.size()),
                          nullptr, 0, &outLength, SQL_DRIVER_NOPROMPT);
}

SQLRETURN DescribeColumn(SQLHSTMT stmt, SQLUSMALLINT column, std::string& name, SQLSMALLINT& sqlType, SQLULEN& size,
                         SQLSMALLINT& scale) {
  // The first call tries a 256-byte buffer. Most column names fit, so one SQLDescribeCol call is
  // usually enough.
  name.assign(256, '\0');
  for (;;) {
    SQLSMALLINT nameLength = 0;
    SQLSMALLINT nullable = 0;
    const SQLRETURN rc = SQLDescribeCol(stmt, column, reinterpret_cast<SQLCHAR*>(name.data()),
                                        static_cast<SQLSMALLINT>(name.size()), &nameLength, &sqlType, &size, &scale,
                                        &nullable);
    if (!SQL_SUCCEEDED(rc)) return rc;
    // nameLength is the full name's length without the terminator. A value below the buffer size
    // means the whole name fit. Otherwise it was cut short, the buffer grows to nameLength + 1 and
    // the call repeats. For example, a 300-byte name first reports 300, which is not below 256.
    // The buffer becomes 301, the second call reports 300 < 301, and name is trimmed to 300.
    if (static_cast<std::size_t>(nameLength) < name.size()) {
      name.resize(static_cast<std::size_t>(nameLength));
      return rc;
    }
    name.assign(static_cast<std::size_t>(nameLength) + 1, '\0');
  }
}

bool DiagnosticRecord(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT record, std::string& sqlState,
                      std::string* text) {
  // Six bytes hold a five-character SQLSTATE and its terminator. A message longer than the
  // 1024-byte buffer comes back cut to fit.
  std::array<SQLCHAR, 6> state{};
  SQLINTEGER native = 0;
  std::array<SQLCHAR, 1024> message{};
  SQLSMALLINT length = 0;
  // With text null, no message buffer is passed and only the SQLSTATE is read. reportsError uses
  // this form.
  const SQLRETURN rc = SQLGetDiagRec(handleType, handle, record, state.data(), &native,
                                     text ? message.data() : nullptr, text ? static_cast<SQLSMALLINT>(message.size()) : 0,
                                     &length);
  if (!SQL_SUCCEEDED(rc)) return false;
  sqlState = reinterpret_cast<const char*>(state.data());
  if (text) *text = reinterpret_cast<const char*>(message.data());
  return true;
}

std::string CurrentCatalog(SQLHDBC dbc) {
  std::array<SQLCHAR, 512> name{};
  SQLINTEGER length = 0;
  const SQLRETURN rc =
      SQLGetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, name.data(), static_cast<SQLINTEGER>(name.size()), &length);
  // A negative reported length gives an empty name.
  if (!SQL_SUCCEEDED(rc) || length < 0) return {};
  // The length reported is the catalog name's full length, which can exceed what was stored. The
  // cap keeps the copy within the 511 bytes before the terminator.
  return std::string(reinterpret_cast<const char*>(name.data()),
                     std::min<std::size_t>(static_cast<std::size_t>(length), name.size() - 1));
}

std::vector<std::string> InstalledDrivers(SQLHENV env) {
  std::vector<std::string> out;
  std::array<SQLCHAR, 512> description{};
  std::array<SQLCHAR, 2048> attributes{};
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  // The first pass asks for SQL_FETCH_FIRST and the comma expression switches every later pass to
  // SQL_FETCH_NEXT. The list stops at SQL_NO_DATA, at any failure, or after 256 drivers.
  for (int i = 0; i < 256; ++i, direction = SQL_FETCH_NEXT) {
    SQLSMALLINT descriptionLength = 0;
    SQLSMALLINT attributesLength = 0;
    const SQLRETURN rc =
        SQLDrivers(env, direction, description.data(), static_cast<SQLSMALLINT>(description.size()), &descriptionLength,
                   attributes.data(), static_cast<SQLSMALLINT>(attributes.size()), &attributesLength);
    if (!SQL_SUCCEEDED(rc)) break;
    // Each description is taken up to its terminator, so a name longer than the buffer arrives cut
    // short.
    out.emplace_back(reinterpret_cast<const char*>(description.data()));
  }
  return out;
}

}  // namespace varlo::agent::odbc
