#pragma once
// The checks on what the operator types: customer names (they become folder
// names and messaging account names), party ids (they become subject tokens
// in the messaging server's configuration, exactly as the agent builds its
// subjects), and messaging and update hosts.
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace varlo::central {

// 1 to 48 of a-z, 0-9, '-' and '_', beginning with a letter or digit.
[[nodiscard]] Status CheckCustomerName(std::string_view name);

// The messaging account of a customer and of the central server.
std::string CustomerAccount(std::string_view customer);
inline constexpr std::string_view kCentralAccount = "CENTRAL";

// A party id the agent would serve under "rpc.<party id>.<method>" (see the
// agent's subject check) and whose endpoint hash exists; besides, no quote,
// backslash or non-ASCII byte, so it stays one literal in the server's
// configuration file. Returns the endpoint hash.
[[nodiscard]] Result<std::string> CheckPartyId(std::string_view party, std::span<const std::uint8_t> hashTable);

// A host name or address without scheme, port or path (a messaging node).
[[nodiscard]] Status CheckHost(std::string_view host);
// A host, optionally with ":port" (the update host).
[[nodiscard]] Status CheckHostPort(std::string_view hostPort);

}  // namespace varlo::central
