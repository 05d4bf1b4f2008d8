#pragma once
// The process-wide list of the endpoints the run loop brought online, in the
// order they were started. Entries are only appended; a closed endpoint stays
// listed until the process ends.
#include <memory>
#include <string>
#include <vector>

#include "agent/endpoint/endpoint.hpp"

namespace varlo::agent {

void addEndpoint(std::shared_ptr<Endpoint> endpoint);
// The first registered endpoint whose hash equals `hash`, or null.
std::shared_ptr<Endpoint> getEndpoint(const std::string& hash);
// Every registered endpoint, in registration order.
std::vector<std::shared_ptr<Endpoint>> registeredEndpoints();

}  // namespace varlo::agent
