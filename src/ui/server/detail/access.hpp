#pragma once
// Who may talk to the server: loopback names in Host, same-origin Origin
// headers, and the addresses `Listen` binds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace varlo::ui::detail {

// "localhost", "127.0.0.1" or "[::1]", each with or without ":port".
bool isLoopbackHost(std::string_view host);

// The "host[:port]" of an origin such as "http://localhost:8642",
// lower-cased; nullopt when the text is not such a URL.
std::optional<std::string> originAuthority(std::string_view origin);

// True when the origin's host and port are exactly the request's Host.
bool originMatchesHost(std::string_view origin, std::string_view host);

struct ListenPlan {
  std::vector<std::string> addresses;  // the first must bind, the rest may fail
  std::uint16_t port = 0;
};

// ":8642", "localhost:8642", "0.0.0.0:8642" and "[::]:8642" -> 127.0.0.1 and
// ::1; "127.0.0.1:p" or "[::1]:p" -> that address alone; anything else is
// refused: the server never listens beyond this machine.
Result<ListenPlan> planListen(std::string_view address);

}  // namespace varlo::ui::detail
