#pragma once
// Identifiers for sessions, targets and element ids: letters and digits only,
// drawn from the system's cryptographically secure random source.
#include <string>

namespace varlo::ui {

// `length` characters (20 when below 1) from A-Z, a-z and 0-9. Safe for
// concurrent use. Falls back to a time-based text, with a warning on
// standard error, only when the random source fails.
std::string RandomString(int length = 20);

}  // namespace varlo::ui
