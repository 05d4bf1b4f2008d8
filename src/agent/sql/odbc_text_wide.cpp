// The text-carrying ODBC calls in their wide form (UTF-16), as Windows needs
// them: the narrow calls would read and write every text in the machine's
// ANSI code page (1250 on a Czech or Slovak machine), which cannot hold most
// of Unicode and is not UTF-8.
#include <algorithm>
#include <array>

#include "agent/sql/odbc.hpp"
#include "codec/utf16.hpp"

namespace varlo::agent::odbc {
namespace {

// The reinterpret_casts between SQLWCHAR and char16_t buffers below rely on the two having the
// same size. On a platform where they differ, this check stops the build.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t));

std::u16string wide(std::string_view text) { return codec::Utf8ToUtf16(text); }

// Gives the W calls a mutable pointer into the string's own units. The string must outlive the
// call that uses the pointer.
SQLWCHAR* units(std::u16string& text) { return reinterpret_cast<SQLWCHAR*>(text.data()); }

std::string narrow(const SQLWCHAR* text, std::size_t length) {
  return codec::Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
}

// A terminated UTF-16 text in a fixed buffer, as UTF-8.
template <std::size_t N>
std::string terminated(const std::array<SQLWCHAR, N>& buffer) {
  // The text ends at the first zero unit. A buffer the driver filled with no zero converts whole.
  const auto end = std::find(buffer.begin(), buffer.end(), SQLWCHAR{0});
  return narrow(buffer.data(), static_cast<std::size_t>(end - buffer.begin()));
}

}  // namespace

SQLRETURN ExecDirect(SQLHSTMT stmt, std::string_view text) {
  std::u16string copy = wide(text);
  // copy.size() counts UTF-16 units, which is the unit the W call expects for its length. For
  // example, "é" is two UTF-8 bytes but one unit.
  return SQLExecDirectW(stmt, units(copy), static_cast<SQLINTEGER>(copy.size()));
}

SQLRETURN DriverConnect(SQLHDBC dbc, std::string_view connectionString) {
  std::u16string copy = wide(connectionString);
  SQLSMALLINT outLength = 0;
  return SQLDriverConnectW(dbc, nullptr, units(copy), static_cast<SQLSMALLINT>(copy.size()), nullptr, 0, &outLength,
                           SQL_DRIVER_NOPROMPT);
}

SQLRETURN DescribeColumn(SQLHSTMT stmt, SQLUSMALLINT column, std::string& name, SQLSMALLINT& sqlType, SQLULEN& size,
                         SQLSMALLINT& scale) {
  // The buffer is sized in characters (UTF-16 units) here, not bytes. It grows the same way as in
  // the narrow form: on truncation it becomes nameLength + 1 units and the call repeats.
  std::u16string buffer(256, u'\0');
  for (;;) {
    SQLSMALLINT nameLength = 0;  // in characters
    SQLSMALLINT nullable = 0;
    const SQLRETURN rc = SQLDescribeColW(stmt, column, units(buffer), static_cast<SQLSMALLINT>(buffer.size()),
                                         &nameLength, &sqlType, &size, &scale, &nullable);
    if (!SQL_SUCCEEDED(rc)) return rc;
    if (static_cast<std::size_t>(nameLength) < buffer.size()) {
      // The buffer is trimmed to the reported length before conversion, so the zero units after
      // the name stay out of the UTF-8 result.
      buffer.resize(static_cast<std::size_t>(nameLength));
      name = codec::Utf16ToUtf8(buffer);
      return rc;
    }
    buffer.assign(static_cast<std::size_t>(nameLength) + 1, u'\0');
  }
}

bool DiagnosticRecord(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT record, std::string& sqlState,
                      std::string* text) {
  // Six units hold a five-character SQLSTATE and its terminator.
  std::array<SQLWCHAR, 6> state{};
  SQLINTEGER native = 0;
  std::array<SQLWCHAR, 1024> message{};
  SQLSMALLINT length = 0;  // in characters
  // Both the buffer size passed and the length reported are counted in characters. With text null,
  // no message buffer is passed and only the SQLSTATE is read.
  const SQLRETURN rc = SQLGetDiagRecW(handleType, handle, record, state.data(), &native,
                                      text ? message.data() : nullptr,
                                      text ? static_cast<SQLSMALLINT>(message.size()) : 0, &length);
  if (!SQL_SUCCEEDED(rc)) return false;
  sqlState = terminated(state);
  if (text) *text = terminated(message);
  return true;
}

std::string CurrentCatalog(SQLHDBC dbc) {
  std::array<SQLWCHAR, 256> name{};
  SQLINTEGER length = 0;  // in bytes
  // Unlike the other W calls, SQLGetConnectAttrW takes its buffer size and reports its length in
  // bytes. The 256 units are therefore passed as 512 bytes.
  const SQLRETURN rc = SQLGetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, name.data(),
                                          static_cast<SQLINTEGER>(name.size() * sizeof(SQLWCHAR)), &length);
  if (!SQL_SUCCEEDED(rc) || length < 0) return {};
  // The byte length is turned back into units and capped at 255, leaving room for the terminator.
  // For example, a catalog named "master" reports 12 bytes, which becomes 6 units.
  return narrow(name.data(), std::min<std::size_t>(static_cast<std::size_t>(length) / sizeof(SQLWCHAR), name.size() - 1));
}

std::vector<std::string> InstalledDrivers(SQLHENV env) {
  std::vector<std::string> out;
  std::array<SQLWCHAR, 512> description{};
  std::array<SQLWCHAR, 2048> attributes{};
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  // SQL_FETCH_FIRST is used on the first pass and SQL_FETCH_NEXT after it. The loop stops at
  // SQL_NO_DATA, at any failure, or after 256 drivers.
  for (int i = 0; i < 256; ++i, direction = SQL_FETCH_NEXT) {
    SQLSMALLINT descriptionLength = 0;
    SQLSMALLINT attributesLength = 0;
    const SQLRETURN rc = SQLDriversW(env, direction, description.data(), static_cast<SQLSMALLINT>(description.size()),
                                     &descriptionLength, attributes.data(),
                                     static_cast<SQLSMALLINT>(attributes.size()), &attributesLength);
    if (!SQL_SUCCEEDED(rc)) break;
    out.push_back(terminated(description));
  }
  return out;
}

}  // namespace varlo::agent::odbc
