/*
 * Holds one process-wide call gate behind a mutex. SetCallGate replaces it with a shared copy, or
 * clears it when given an empty function. CheckCallGate takes a share under the lock and then asks
 * it.
 */
#include "agent/endpoint/call_gate.hpp"

#include <memory>
#include <mutex>

namespace varlo::agent {

namespace {

struct Installed {
  std::mutex mu;
  std::shared_ptr<const CallGate> gate;
};

Installed& installed() {
  static auto* i = new Installed();  // calls may still arrive while the process ends
  return *i;
}

}  // namespace

void SetCallGate(CallGate gate) {
  auto next = gate ? std::make_shared<const CallGate>(std::move(gate)) : nullptr;
  auto& i = installed();
  std::lock_guard lock(i.mu);
  i.gate = std::move(next);
}

std::optional<CallRefusal> CheckCallGate(const std::string& partyID, const std::string& method,
                                         const codec::List& args) {
  std::shared_ptr<const CallGate> gate;
  {
    auto& i = installed();
    std::lock_guard lock(i.mu);
    gate = i.gate;
  }
  if (!gate) return std::nullopt;
  // The gate runs outside the lock. The copied pointer keeps this gate alive even if SetCallGate
  // replaces it meanwhile, and concurrent checks do not wait on one another.
  return (*gate)(partyID, method, args);
}

}  // namespace varlo::agent
