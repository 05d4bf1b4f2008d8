#pragma once
// The health probe at "/health": the agent's state as JSON, answered at once
// from what the process already knows (no database or network is asked), for
// monitoring tools to poll. It is served like every page of the console:
// loopback only, with the Host check and to administrators only.
#include <string>
#include <vector>

#include "agent/instance_status.hpp"
#include "config/storage.hpp"

namespace varlo::ui {
class App;
}

namespace varlo::console {

// The overall state of the stored instances as this process knows them:
// "failing" when instances are enabled and none of them is online;
// "degraded" when an enabled instance is offline, or its database was
// unreachable at the last attempt to connect to it; "ok" otherwise. With no
// enabled instance nothing is expected to be online: "ok".
const char* OverallHealth(const std::vector<config::TInstance>& stored,
                          const std::vector<agent::InstanceStatus>& known);

// The probe's answer: the status code (200 for "ok", 503 otherwise) and the
// JSON document.
struct HealthAnswer {
  int status = 200;
  std::string json;
};
HealthAnswer Health();

// Serves `Health` at GET and HEAD "/health".
void MountHealth(ui::App& app);

}  // namespace varlo::console
