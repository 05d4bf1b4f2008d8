#pragma once
// What the central server's own code checks on every event
// ("endpoint.online", "endpoint.offline", "events.update") and discover
// reply: the customer the subject names (written by the messaging server's
// import mapping, which no sender can choose; no header is read, since
// servers in use let a sender forge the ones they claim to stamp), and that
// the party id an event speaks for belongs to that customer.
#include <string>
#include <string_view>

#include "party_map.hpp"

namespace varlo::central {

struct EventCheck {
  std::string customer;  // empty when the subject names none
  std::string party;     // empty when the payload names none
  // Why the message must not be trusted; empty when it may be.
  std::string problem;
};

// Without `map` only the customer and the party id are read.
EventCheck CheckEvent(std::string_view subject, std::string_view payload, const PartyMap* map);

}  // namespace varlo::central
