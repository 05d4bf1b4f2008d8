/*
 * Parses host and Origin text for the server's loopback rules. splitHostPort is the shared parser:
 * it accepts "host", "host:port" and "[v6]" with an optional ":port", where a port is one to five
 * digits. isLoopbackHost recognizes loopback names, and originAuthority takes the lower-cased
 * authority of an Origin for originMatchesHost to compare with Host. planListen turns a listen
 * address into loopback addresses and a port.
 */
#include "ui/server/detail/access.hpp"

#include <charconv>

#include "base/ascii_text.hpp"

namespace varlo::ui::detail {
namespace {

// Five digits at most, so the parse in planListen fits; 65536 to 99999 are rejected there.
bool allDigits(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return false;
  }
  return true;
}

// Splits "host[:port]" / "[v6][:port]"; nullopt when malformed. The port
// part keeps its text (empty when absent).
std::optional<std::pair<std::string, std::string>> splitHostPort(std::string_view text) {
  // "[::1]:80" gives ("::1","80"), "[::1]" gives ("::1",""), and "[::1]x" gives nullopt.
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      // "[::1]:" fails, because allDigits rejects the empty port.
      if (rest.front() != ':' || !allDigits(rest.substr(1))) return std::nullopt;
      rest.remove_prefix(1);
    }
    return std::make_pair(std::string(text.substr(1, close - 1)), std::string(rest));
  }
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::make_pair(std::string(text), std::string());
  if (text.find(':', colon + 1) != std::string_view::npos) return std::nullopt;  // bare v6 needs brackets
  // "host:" fails on its empty port.
  if (!allDigits(text.substr(colon + 1))) return std::nullopt;
  return std::make_pair(std::string(text.substr(0, colon)), std::string(text.substr(colon + 1)));
}

}  // namespace

bool isLoopbackHost(std::string_view host) {
  auto parts = splitHostPort(host);
  if (!parts) return false;
  const std::string name = ascii::LowerCase(parts->first);
  // A bracketed host counts only as "::1"; the port is ignored, so "LOCALHOST:8642" is loopback.
  if (host.starts_with('[')) return name == "::1";
  return name == "localhost" || name == "127.0.0.1";
}

std::optional<std::string> originAuthority(std::string_view origin) {
  const std::size_t sep = origin.find("://");
  // The scheme must be non-empty, start with a letter, and go on with letters, digits, '+', '-' or
  // '.'.
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  for (std::size_t i = 0; i < sep; ++i) {
    const char ch = origin[i];
    const bool letter = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
    const bool other = (ch >= '0' && ch <= '9') || ch == '+' || ch == '-' || ch == '.';
    if (!letter && !(i > 0 && other)) return std::nullopt;
  }
  std::string_view authority = origin.substr(sep + 3);
  // The authority ends at the first '/', '?' or '#'.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // Userinfo such as "a@host" is refused.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  for (char ch : authority) {
    // Spaces, control characters and DEL are refused.
    if (static_cast<unsigned char>(ch) <= 0x20 || ch == 0x7f) return std::nullopt;
  }
  if (!splitHostPort(authority)) return std::nullopt;
  return ascii::LowerCase(authority);
}

bool originMatchesHost(std::string_view origin, std::string_view host) {
  auto authority = originAuthority(origin);
  // The port is part of the comparison, so a different port fails, and an empty Host never
  // matches.
  return authority && !host.empty() && *authority == ascii::LowerCase(host);
}

Result<ListenPlan> planListen(std::string_view address) {
  auto parts = splitHostPort(address);
  // A port is required; ":8642" gives an empty host and the port "8642".
  if (!parts || parts->second.empty()) return Fail("listen: not a host:port address: " + std::string(address));
  ListenPlan plan;
  unsigned port = 0;
  std::from_chars(parts->second.data(), parts->second.data() + parts->second.size(), port);
  if (port > 65535) return Fail("listen: port out of range: " + parts->second);
  plan.port = static_cast<std::uint16_t>(port);
  const std::string host = ascii::LowerCase(parts->first);
  // An empty host, localhost or a wildcard binds both loopback addresses, so ":0" binds both on
  // port 0.
  if (host.empty() || host == "localhost" || host == "0.0.0.0" || host == "::") {
    plan.addresses = {"127.0.0.1", "::1"};
  } else if (host == "127.0.0.1" || host == "::1") {
    plan.addresses = {host};
  } else {
    return Fail("listen: only loopback addresses are served: " + std::string(address));
  }
  return plan;
}

}  // namespace varlo::ui::detail
