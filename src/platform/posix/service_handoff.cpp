// The stand-in service manager carries out the hand-offs itself: the service's
// supervisor restarts the service once it has stopped ("restart" request),
// and a service marked for deletion is removed once it has stopped.
#include "platform/service_handoff.hpp"

#include <cstdio>
#include <thread>

#include "platform/posix/stand_in_protocol.hpp"
#include "platform/posix/stand_in_registry.hpp"
#include "platform/service_manager.hpp"

namespace varlo::platform {

using namespace standin;

namespace {

constexpr auto kHandoffSupervisorTimeout = std::chrono::seconds(30);

void report(const std::string& what, const Error& error) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), error.message.c_str());
}

// Checked at once, so that the caller learns of a service that cannot be
// handed over; the request itself goes out after the delay.
Status checkRunning(const std::string& name) {
  if (!IsValidServiceName(name)) return Fail(kInvalidName);
  const ServicePaths paths = PathsOf(RegistryRoot(), name);
  if (!ReadRegistration(paths)) return Fail(kNotInstalled);
  if (!SupervisorRunning(paths)) return Fail(kNotActive);
  return Ok();
}

Status askRestart(const std::string& name) {
  const ServicePaths paths = PathsOf(RegistryRoot(), name);
  auto reply = AskSupervisor(paths.socket(), "restart", kHandoffSupervisorTimeout);
  if (!reply) return std::unexpected(reply.error());
  if (reply->notRunning) return Fail(kNotActive);
  auto [word, rest] = SplitWord(reply->line);
  if (word == "ok") return Ok();
  return Fail(word == "error" ? rest : "unexpected answer from the service supervisor: " + reply->line);
}

Status stopAndDelete(const std::string& name) {
  auto manager = ConnectServiceManager();
  if (!manager) return std::unexpected(manager.error());
  auto service = manager->Open(name);
  if (!service) return std::unexpected(service.error());
  // Marked first: the service is removed as soon as its process has ended,
  // and the stop ends the very process that asked.
  if (auto st = service->Delete(); !st) return st;
  auto stopped = service->Control(kControlStop);
  if (!stopped) return std::unexpected(stopped.error());
  return Ok();
}

Status later(const std::string& name, std::chrono::milliseconds delay, Status (*work)(const std::string&),
             const char* what) {
  if (auto st = checkRunning(name); !st) return st;
  try {
    std::thread([name, delay, work, what] {
      std::this_thread::sleep_for(delay);
      if (auto st = work(name); !st) report(what, st.error());
    }).detach();
  } catch (const std::system_error& e) {
    return Fail(std::string(what) + ": " + e.what());
  }
  return Ok();
}

}  // namespace

Status HandOffServiceRestart(const std::string& name, std::chrono::milliseconds delay) {
  return later(name, delay, askRestart, "service restart");
}

Status HandOffServiceRemoval(const std::string& name, std::chrono::milliseconds delay) {
  return later(name, delay, stopAndDelete, "service removal");
}

}  // namespace varlo::platform
