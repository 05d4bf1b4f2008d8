#pragma once
// The subjects the central server speaks in the layout varlo-central writes.
// The agent's own subjects never change; the messaging server's import
// mappings put the sending customer into the subject the central server
// receives, where no sender can write it:
// - an event the agent publishes as "endpoint.online" arrives as
//   "FROM.CUSTOMER_<customer>.endpoint.online" (likewise "endpoint.offline"
//   and "events.update");
// - a discover reply the agent sends to "_DISCOVER.<unique>" arrives as
//   "_DISCOVER.CUSTOMER_<customer>.<unique>";
// - a request the central server sends to "<customer>.rpc.<party id>.<method>"
//   reaches that customer's agents as "rpc.<party id>.<method>".
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace varlo::central {

inline constexpr std::string_view kEventPrefix = "FROM";
inline constexpr std::string_view kDiscoverPrefix = "_DISCOVER";
inline constexpr std::string_view kDiscoverSubject = "endpoint.discover";
inline constexpr std::string_view kEvents[] = {"endpoint.online", "endpoint.offline", "events.update"};

// "FROM.<account>.<event>" and "FROM.*.<event>".
std::string EventSubject(std::string_view account, std::string_view event);
std::string EventWildcard(std::string_view event);
// "_DISCOVER.*.<unique>": every customer's replies to one discover.
std::string DiscoverReplyWildcard(std::string_view unique);
// "<customer>.rpc.<party id>.<method>" and "<customer>.rpc.<hash>.ping".
std::string RequestSubject(std::string_view customer, std::string_view party, std::string_view method);
std::string PingSubjectFor(std::string_view customer, std::string_view hash);

// Who sent a message the central server received, read from its subject
// alone: the customer whose account the server mapped it from and what it
// is ("endpoint.online", "endpoint.offline", "events.update" or "discover").
struct Sender {
  std::string customer;
  std::string kind;
};
std::optional<Sender> SenderOf(std::string_view subject);

}  // namespace varlo::central
