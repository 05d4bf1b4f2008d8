#pragma once
// Keeps passwords out of the trail: statement texts can carry them
// ("CREATE LOGIN x WITH PASSWORD = '...'", "ENCRYPTION BY PASSWORD = '...'",
// "CREATE CREDENTIAL ... SECRET = '...'", a connection string's "Pwd=...;").
#include <string>
#include <string_view>

namespace varlo::agent::audit {

// `text` with the value after every "password", "pwd" or "secret" (any case,
// a word of its own) followed by "=" replaced by "***": a quoted literal
// ('...' or N'...', doubled quotes inside) keeps its quotes, anything else
// runs to the next ";", quote, blank or closing parenthesis.
std::string MaskPasswords(std::string_view text);

}  // namespace varlo::agent::audit
