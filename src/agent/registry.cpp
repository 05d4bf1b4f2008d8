/*
 * Holds the endpoints in a vector guarded by a shared mutex. Appends take it exclusively, while
 * lookups and listings share it.
 */
#include "agent/registry.hpp"

#include <mutex>
#include <shared_mutex>

namespace varlo::agent {

namespace {

struct Registry {
  std::shared_mutex endpointsMu;
  std::vector<std::shared_ptr<Endpoint>> endpoints;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

void addEndpoint(std::shared_ptr<Endpoint> endpoint) {
  auto& r = registry();
  std::unique_lock lock(r.endpointsMu);
  r.endpoints.push_back(std::move(endpoint));
}

std::shared_ptr<Endpoint> getEndpoint(const std::string& hash) {
  auto& r = registry();
  std::shared_lock lock(r.endpointsMu);
  for (const auto& ep : r.endpoints) {
    // The scan is linear, so with duplicate hashes the earliest registered endpoint wins.
    if (ep->hash() == hash) return ep;
  }
  return nullptr;
}

std::vector<std::shared_ptr<Endpoint>> registeredEndpoints() {
  auto& r = registry();
  std::shared_lock lock(r.endpointsMu);
  // A copy is returned, so callers iterate without holding the lock.
  return r.endpoints;
}

}  // namespace varlo::agent
