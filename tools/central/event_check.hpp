#pragma once
// What the central server's own code checks on every event
// ("endpoint.online", "endpoint.offline", "events.update") and discover
// reply: the sending account the messaging server stamped into the header
// named exactly "Nats-Request-Info" (the server replaces a header of that
// exact name set by the sender; it leaves a differently cased copy alone, so
// only the exact name counts), and that the party id the event names belongs
// to that account's customer.
#include <optional>
#include <string>
#include <string_view>

#include "state.hpp"

namespace varlo::central {

inline constexpr const char* kRequestInfoHeader = "Nats-Request-Info";

struct EventCheck {
  std::string account;  // empty when the message carries no stamp
  std::string party;    // empty when the payload names none
  // Why the event must not be trusted; empty when it may be.
  std::string problem;
};

// `requestInfo` is the value of the exact header, or null when absent.
// Without `state` only the account and the party id are read.
EventCheck CheckEvent(std::string_view subject, std::string_view payload, const char* requestInfo,
                      const State* state);

}  // namespace varlo::central
