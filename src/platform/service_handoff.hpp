#pragma once
// Service operations that a service asks for about itself. Stopping a service
// ends the process that asked, so a restart (stop, then start) or a removal
// (stop, then delete) requested from inside the service is handed to the
// service manager's side and completes there. Both return once the request
// has been handed over; the work begins after `delay`, which gives the
// caller time to finish what it is doing (for example answering a browser).
#include <chrono>
#include <string>

#include "base/result.hpp"

namespace varlo::platform {

[[nodiscard]] Status HandOffServiceRestart(const std::string& name, std::chrono::milliseconds delay);
[[nodiscard]] Status HandOffServiceRemoval(const std::string& name, std::chrono::milliseconds delay);

}  // namespace varlo::platform
