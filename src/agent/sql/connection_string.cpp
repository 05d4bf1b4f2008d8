#include "agent/sql/connection_string.hpp"

#include <algorithm>
#include <utility>

namespace varlo::agent {
namespace {

std::string systemDatabase(const config::TInstance& instance) { return instance.MssqlPrefix + "_sys"; }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c); });
  return out;
}

// Driver names are compared as the driver manager does: without regard to
// ASCII case.
bool sameName(std::string_view a, std::string_view b) { return lowered(a) == lowered(b); }

using Setting = std::pair<const char*, std::string>;

Result<std::string> joined(const std::vector<Setting>& settings, DriverDialect dialect, std::string_view fixedTail) {
  std::string out;
  for (const auto& [key, value] : settings) {
    auto quoted = odbcQuote(value, dialect);
    if (!quoted) return std::unexpected(quoted.error());
    out += key;
    out += '=';
    out += *quoted;
    out += ';';
  }
  out += fixedTail;
  return out;
}

}  // namespace

std::string buildMSSQLConnectionString(const config::TInstance& instance) {
  return "server=" + instance.MssqlHost + ";port=" + std::to_string(instance.MssqlPort) +
         ";database=" + systemDatabase(instance) + ";user id=" + instance.MssqlUser +
         ";password=" + instance.MssqlPwd + ";encrypt=disable";
}

SqlDriver DriverNamed(std::string_view name) {
  const std::string lower = lowered(name);
  if (contains(lower, "freetds") || contains(lower, "tdsodbc")) return {std::string(name), DriverDialect::FreeTds};
  if (lower == "sql server" || lower.starts_with("sql server native client")) {
    return {std::string(name), DriverDialect::MicrosoftLegacy};
  }
  return {std::string(name), DriverDialect::MicrosoftOdbc};
}

Result<SqlDriver> ChooseDriver(const std::vector<std::string>& installed, std::string_view configured) {
  const auto find = [&installed](std::string_view wanted) {
    return std::find_if(installed.begin(), installed.end(), [wanted](const std::string& n) { return sameName(n, wanted); });
  };
  if (!configured.empty()) {
    const auto hit = find(configured);
    if (hit == installed.end()) {
      return Fail("the configured SQL Server driver \"" + std::string(configured) + "\" is not installed");
    }
    return DriverNamed(*hit);
  }
  for (const std::string_view preferred : kPreferredDrivers) {
    if (const auto hit = find(preferred); hit != installed.end()) return DriverNamed(*hit);
  }
  std::string looked;
  for (const std::string_view preferred : kPreferredDrivers) {
    looked += looked.empty() ? "\"" : ", \"";
    looked += preferred;
    looked += '"';
  }
  return Fail("no SQL Server ODBC driver is installed (looked for " + looked + ")");
}

std::optional<SqlDriver> BuiltInDriver() {
#ifdef VARLO_ODBC_DRIVER
  // FreeTDS's library by its path (see this folder's CMakeLists.txt), so
  // that it needs no registration with the driver manager.
  return SqlDriver{VARLO_ODBC_DRIVER, DriverDialect::FreeTds};
#else
  return std::nullopt;
#endif
}

Result<std::string> odbcQuote(std::string_view value, DriverDialect dialect) {
  std::string out = "{";
  switch (dialect) {
    case DriverDialect::FreeTds:
      // FreeTDS ends a braced value at the first "}" followed by ";" and
      // keeps doubled braces as they are.
      if (contains(value, "};")) {
        return Fail("a connection setting contains \"};\", which the database driver cannot be given");
      }
      out += value;
      break;
    case DriverDialect::MicrosoftOdbc:
      for (const char c : value) {
        out += c;
        if (c == '}') out += '}';
      }
      break;
    case DriverDialect::MicrosoftLegacy:
      if (contains(value, "}")) {
        return Fail("a connection setting contains \"}\", which the database driver cannot be given");
      }
      out += value;
      break;
  }
  out += '}';
  return out;
}

Result<std::string> odbcConnectionString(const config::TInstance& instance, const SqlDriver& driver) {
  const std::string port = std::to_string(instance.MssqlPort);
  if (driver.dialect == DriverDialect::FreeTds) {
    // FreeTDS's keys: the port goes in PORT (it refuses "host:port"), and
    // "Encryption=off" is its spelling of "encrypt=disable". ClientCharset
    // makes it convert every text to and from UTF-8 rather than to "?".
    return joined({{"DRIVER", driver.name},
                   {"SERVER", instance.MssqlHost},
                   {"PORT", port},
                   {"DATABASE", systemDatabase(instance)},
                   {"UID", instance.MssqlUser},
                   {"PWD", instance.MssqlPwd}},
                  driver.dialect, "Encryption=off;ClientCharset=UTF-8;TDS_Version=7.4");
  }
  // Microsoft's drivers take the port after the host, separated by a comma;
  // a host with a comma of its own would move the port.
  if (contains(instance.MssqlHost, ",")) return Fail("the SQL Server host name contains \",\"");
  // "Encrypt=no" leaves the connection unencrypted unless the server demands
  // encryption (ODBC Driver 18 encrypts, and checks the server's
  // certificate, when it is not given). The server's certificate is never
  // trusted blindly: no TrustServerCertificate.
  return joined({{"Driver", driver.name},
                 {"Server", instance.MssqlHost + "," + port},
                 {"Database", systemDatabase(instance)},
                 {"UID", instance.MssqlUser},
                 {"PWD", instance.MssqlPwd}},
                driver.dialect, "Encrypt=no");
}

}  // namespace varlo::agent
