/*
 * Checks the names and addresses the operator types before they reach subjects, configuration or
 * files, returning an error that quotes the bad value; the party id check also yields the id's
 * hash.
 */
#include "names.hpp"

#include <cctype>
#include <charconv>

#include "agent/endpoint/subject.hpp"
#include "crypto/endpoint_hash.hpp"

namespace varlo::central {

Status CheckCustomerName(std::string_view name) {
  const auto bad = [&](const char* why) {
    return Fail("customer name \"" + std::string(name) + "\" " + why +
                " (use 1 to 48 of a-z, 0-9, '-' and '_', beginning with a letter or digit)");
  };
  // The length is checked first, so an empty name never reaches name[0].
  if (name.empty() || name.size() > 48) return bad("has the wrong length");
  if (!std::isalnum(static_cast<unsigned char>(name[0]))) return bad("must begin with a letter or digit");
  // Only lowercase letters pass here, so "Shop1" gets through the first-character check but is
  // refused by this loop.
  for (unsigned char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) {
      return bad("has a character that is not allowed");
    }
  }
  return Ok();
}

// With customer "north" the account is "CUSTOMER_north".
std::string CustomerAccount(std::string_view customer) { return "CUSTOMER_" + std::string(customer); }

Result<std::string> CheckPartyId(std::string_view party, std::span<const std::uint8_t> hashTable) {
  const std::string quoted = "party id \"" + std::string(party) + "\"";
  if (party.empty()) return Fail("party id is empty");
  // The id is checked as it would sit in an rpc subject, between "rpc." and ".ping".
  if (!agent::IsValidSubject("rpc." + std::string(party) + ".ping")) {
    return Fail(quoted + " cannot be used in a messaging subject (white space, a control character, an empty token, "
                         "or a \"*\" or \">\" token)");
  }
  for (unsigned char c : party) {
    // Checked byte by byte, so every byte of a multibyte character is 0x80 or above and refuses
    // the id.
    if (c == '"' || c == '\\' || c == '\'' || c >= 0x80) {
      return Fail(quoted + " has a quote, a backslash or a non-ASCII character, which the messaging server's "
                           "configuration cannot carry as written");
    }
  }
  auto hash = crypto::GenerateEndpointHash(party, hashTable);
  // A hash failure is passed up through Wrap together with the quoted id.
  if (!hash) return Wrap(quoted, hash.error());
  return *hash;
}

Status CheckHost(std::string_view host) {
  // 253 characters is the longest a DNS host name can be; an empty host is refused too.
  if (host.empty() || host.size() > 253) return Fail("host \"" + std::string(host) + "\" has the wrong length");
  for (unsigned char c : host) {
    if (!(std::isalnum(c) || c == '.' || c == '-')) {
      return Fail("host \"" + std::string(host) +
                  "\" must be a host name or IPv4 address without scheme, port or path (letters, digits, '.', '-')");
    }
  }
  return Ok();
}

Status CheckHostPort(std::string_view hostPort) {
  // The last colon splits off the port: "node1:4222" gives host "node1" and port 4222, while
  // "node1" alone is checked only as a host.
  const std::size_t colon = hostPort.rfind(':');
  if (colon == std::string_view::npos) return CheckHost(hostPort);
  if (auto st = CheckHost(hostPort.substr(0, colon)); !st) return st;
  const std::string_view port = hostPort.substr(colon + 1);
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // from_chars must read the whole port: "4222x" leaves `end` short, "99999" exceeds 65535 and "0"
  // is refused.
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
    return Fail("port in \"" + std::string(hostPort) + "\" must be a number from 1 to 65535");
  }
  return Ok();
}

}  // namespace varlo::central
