#pragma once
// Connection strings for an instance's SQL Server, in the keywords of the
// ODBC driver that connects to it.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "config/records.hpp"

namespace varlo::agent {

// The agent's own text of an instance's connection settings:
// "server=<host>;port=<port>;database=<prefix>_sys;user id=<user>;password=<pwd>;encrypt=disable".
// It holds the password in clear: it is never logged or shown.
std::string buildMSSQLConnectionString(const config::TInstance& instance);

// Which keywords and which quoting a driver reads.
enum class DriverDialect {
  // FreeTDS: SERVER and PORT apart, "Encryption=off", texts as UTF-8. A
  // braced value ends at the first "}" followed by ";"; other braces stay.
  FreeTds,
  // Microsoft's ODBC Driver 17 and 18 (and later): "Server=host,port",
  // "Encrypt=no"; a "}" inside a braced value is written twice.
  MicrosoftOdbc,
  // SQL Server Native Client 11.0 and the "SQL Server" driver of Windows:
  // the same keywords, but a braced value ends at its first "}", so a value
  // cannot hold one.
  MicrosoftLegacy,
};

struct SqlDriver {
  std::string name;  // as the driver manager lists it, or the driver library's path
  DriverDialect dialect = DriverDialect::MicrosoftOdbc;
  friend bool operator==(const SqlDriver&, const SqlDriver&) = default;
};

// The Microsoft drivers looked for on a Windows machine, in order of
// preference; "SQL Server" comes with every Windows.
inline constexpr std::array<std::string_view, 4> kPreferredDrivers{
    "ODBC Driver 18 for SQL Server",
    "ODBC Driver 17 for SQL Server",
    "SQL Server Native Client 11.0",
    "SQL Server",
};

// A driver by its name, with the dialect its name tells: the Native Client
// and "SQL Server" are legacy, a name or library path that mentions FreeTDS
// (or its library "tdsodbc") is FreeTDS, every other name is taken for one
// of Microsoft's ODBC drivers.
SqlDriver DriverNamed(std::string_view name);

// The driver to use among those installed: the one `configured` names when
// it is not empty (it must be installed), otherwise the first of
// kPreferredDrivers that is installed. Fails with a message naming what was
// looked for.
[[nodiscard]] Result<SqlDriver> ChooseDriver(const std::vector<std::string>& installed, std::string_view configured);

// The driver fixed when the agent was built (FreeTDS's library on Linux),
// or nothing where the machine's installed drivers are chosen from.
std::optional<SqlDriver> BuiltInDriver();

// The instance's settings in the driver's keywords, every value braced for
// the driver so that no value can end early or add a keyword; transport
// encryption off, as "encrypt=disable" asks. Fails for a value that the
// driver cannot be given unchanged.
[[nodiscard]] Result<std::string> odbcConnectionString(const config::TInstance& instance, const SqlDriver& driver);

// A value in the braced form the dialect reads.
[[nodiscard]] Result<std::string> odbcQuote(std::string_view value, DriverDialect dialect);

}  // namespace varlo::agent
