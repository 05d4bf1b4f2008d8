#pragma once
// The toolkit's log: one line on standard error behind the local date and
// time ("2006/01/02 15:04:05 ").
#include <string_view>

namespace varlo::ui::detail {

void logLine(std::string_view message);

}  // namespace varlo::ui::detail
