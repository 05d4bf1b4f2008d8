#pragma once
// Connection strings for an instance's SQL Server.
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "config/storage.hpp"

namespace varlo::agent {

// The agent's own text of an instance's connection settings:
// "server=<host>;port=<port>;database=<prefix>_sys;user id=<user>;password=<pwd>;encrypt=disable".
// It holds the password in clear: it is never logged or shown.
std::string buildMSSQLConnectionString(const config::TInstance& instance);

// The same settings in the keys of the ODBC driver (FreeTDS), each value
// quoted for the driver so that any text -- a password with ";", "=", "{" or
// "}" included -- arrives unchanged. Fails for a value that the driver cannot
// be given unchanged (one containing "};"). Transport encryption is off;
// texts travel as UTF-8.
[[nodiscard]] Result<std::string> odbcConnectionString(const config::TInstance& instance);

// A value in the braced form the driver reads: "{" + text + "}". The driver
// takes a braced value up to the first "}" that is followed by ";" and keeps
// every other character, "}" included, as it is (it does not undo doubled
// braces), so the text is enclosed unchanged and must not contain "};".
[[nodiscard]] Result<std::string> odbcQuote(std::string_view value);

}  // namespace varlo::agent
