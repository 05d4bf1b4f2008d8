// varlo-lifecycle-test.exe: with the argument "lifecycle" the driver of the
// service lifecycle test; with no arguments the service it installs. The
// service side calls RunAsService directly rather than going through Start:
// under Wine the parent-process test answers false, and Start would then take
// the manual install path instead of the service branch.
#include <cstdio>
#include <string>

#include "agent/start.hpp"
#include "config/log.hpp"
#include "lifecycle.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"

int main(int argc, char** argv) {
  using namespace varlo;
  auto exe = platform::ExecutablePath();
  if (!exe) {
    std::fprintf(stderr, "failed to get executable path: %s\n", exe.error().message.c_str());
    return 2;
  }
  config::SetLogsFile(exe->parent_path() / wintest::kLogsFile);
  platform::SetEnvironment("service_name", wintest::kServiceName);

  if (argc == 1) {
    agent::RunAsService(config::ServiceName());
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "lifecycle") return wintest::RunLifecycle(*exe);
  std::fprintf(stderr, "usage: varlo-lifecycle-test lifecycle\n");
  return 2;
}
