#pragma once
// `varlo-rpc fleet`: who is online. One discover; every instance that
// answers announces itself ("endpoint.online" with its party id, type and
// version), and each announcement arrives under its customer's name. Prints
// one line per instance heard and one per party id of the map that was not,
// and shows an instance whose party id the map does not hold yet as waiting
// for the command that adds it.
#include <nats/nats.h>

#include <chrono>
#include <ostream>
#include <string>

#include "party_map.hpp"

namespace varlo::rpc {

// Returns the number of party ids of the map that did not answer.
int Fleet(natsConnection* nc, const central::PartyMap& map, const std::string& centralDir,
          std::chrono::milliseconds wait, std::ostream& out);

}  // namespace varlo::rpc
