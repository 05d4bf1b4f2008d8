/*
 * Builds the subjects the central server publishes and subscribes to, and reads a received subject
 * back into its sender. SenderOf accepts only "<prefix>.CUSTOMER_<name>.<rest>" where the middle
 * token holds a valid customer name, so the customer it returns comes from the token the server's
 * mapping wrote and not from anything the agent chose.
 */
#include "subjects.hpp"

#include "names.hpp"

namespace varlo::central {

namespace {

constexpr std::string_view kAccountPrefix = "CUSTOMER_";

// The customer of an account token, when it is one a customer account can
// have; the server only maps into tokens that are account names.
std::optional<std::string> customerOfAccount(std::string_view token) {
  // For example, "CUSTOMER_acme" gives "acme" when "acme" passes CheckCustomerName, and any other
  // token gives nothing.
  if (!token.starts_with(kAccountPrefix)) return std::nullopt;
  const std::string_view customer = token.substr(kAccountPrefix.size());
  if (!CheckCustomerName(customer)) return std::nullopt;
  return std::string(customer);
}

}  // namespace

std::string EventSubject(std::string_view account, std::string_view event) {
  return std::string(kEventPrefix) + "." + std::string(account) + "." + std::string(event);
}

std::string EventWildcard(std::string_view event) { return EventSubject("*", event); }

std::string DiscoverReplyWildcard(std::string_view unique) {
  return std::string(kDiscoverPrefix) + ".*." + std::string(unique);
}

std::string RequestSubject(std::string_view customer, std::string_view party, std::string_view method) {
  // The customer comes first, so each customer's requests fall under its own leading token.
  return std::string(customer) + ".rpc." + std::string(party) + "." + std::string(method);
}

std::string PingSubjectFor(std::string_view customer, std::string_view hash) {
  return RequestSubject(customer, hash, "ping");
}

std::optional<Sender> SenderOf(std::string_view subject) {
  const std::size_t first = subject.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = subject.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view prefix = subject.substr(0, first);
  // Worked example: "FROM.CUSTOMER_acme.endpoint.online" splits into the prefix "FROM", the token
  // "CUSTOMER_acme" and the rest "endpoint.online", which gives {acme, endpoint.online}.
  const auto customer = customerOfAccount(subject.substr(first + 1, second - first - 1));
  if (!customer) return std::nullopt;
  const std::string_view rest = subject.substr(second + 1);
  if (prefix == kDiscoverPrefix) {
    // A discover reply needs a non-empty unique part, but any unique part is accepted.
    if (rest.empty()) return std::nullopt;
    return Sender{*customer, "discover"};
  }
  if (prefix == kEventPrefix) {
    // An event must match the whole rest exactly, so "FROM.CUSTOMER_acme.endpoint.online.x" gives
    // nothing.
    for (const auto event : kEvents) {
      if (rest == event) return Sender{*customer, std::string(event)};
    }
  }
  return std::nullopt;
}

}  // namespace varlo::central
