// varlo-service-commands.exe: the agent's command line and service mode
// (install, uninstall, start, stop, status, no argument, and the service
// runtime with a run loop that only logs) without the storage file and the
// deployment settings. It logs to "logs" beside the executable.
#include <string>
#include <vector>

#include "agent/start.hpp"
#include "config/log.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"

int main(int argc, char** argv) {
  using namespace varlo;
  if (auto exe = platform::ExecutablePath()) config::SetLogsFile(exe->parent_path() / "logs");
  platform::SetEnvironment("service_name", "varlo-agent-stage");
  agent::Start(std::vector<std::string>(argv + 1, argv + argc));
  return 0;
}
