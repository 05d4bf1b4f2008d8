#include "agent/sql/connection_string.hpp"

#include <utility>

namespace varlo::agent {
namespace {

// The driver library, found when the build was configured (see this folder's
// CMakeLists.txt): a path, or the name under which the driver is registered.
constexpr const char* kDriver = VARLO_ODBC_DRIVER;

std::string systemDatabase(const config::TInstance& instance) { return instance.MssqlPrefix + "_sys"; }

}  // namespace

std::string buildMSSQLConnectionString(const config::TInstance& instance) {
  return "server=" + instance.MssqlHost + ";port=" + std::to_string(instance.MssqlPort) +
         ";database=" + systemDatabase(instance) + ";user id=" + instance.MssqlUser +
         ";password=" + instance.MssqlPwd + ";encrypt=disable";
}

Result<std::string> odbcQuote(std::string_view value) {
  if (value.find("};") != std::string_view::npos) {
    return Fail("a connection setting contains \"};\", which the database driver cannot be given");
  }
  std::string out = "{";
  out += value;
  out += '}';
  return out;
}

Result<std::string> odbcConnectionString(const config::TInstance& instance) {
  // FreeTDS's keys: the port goes in PORT (it refuses "host:port"), and
  // "Encryption=off" is its spelling of "encrypt=disable". ClientCharset makes
  // it convert every text to and from UTF-8 rather than to "?". Every braced
  // value is followed by ";", which is where the driver ends it.
  const std::pair<const char*, std::string> settings[] = {
      {"DRIVER", kDriver},
      {"SERVER", instance.MssqlHost},
      {"PORT", std::to_string(instance.MssqlPort)},
      {"DATABASE", systemDatabase(instance)},
      {"UID", instance.MssqlUser},
      {"PWD", instance.MssqlPwd},
  };
  std::string out;
  for (const auto& [key, value] : settings) {
    auto quoted = odbcQuote(value);
    if (!quoted) return std::unexpected(quoted.error());
    out += key;
    out += '=';
    out += *quoted;
    out += ';';
  }
  out += "Encryption=off;ClientCharset=UTF-8;TDS_Version=7.4";
  return out;
}

}  // namespace varlo::agent
